#include "settings/compress.h"

#include "settings/convert.h"
#include "settings/error.h"

#include <algorithm>
#include <bzlib.h>
#include <climits>
#include <cstdint>
#include <ctime>
#include <lzma.h>
#include <zlib.h>

namespace settings {

namespace {

// The libraries count bytes in unsigned int; feed and drain them in pieces that fit.
constexpr size_t piece = size_t{1} << 30;

unsigned feed(size_t left) {
    return static_cast<unsigned>(std::min(left, piece));
}

// Output grows by doubling; `used` is how much of `out` holds data.
void make_room(std::string& out, size_t used) {
    if (used == out.size())
        out.resize(std::max<size_t>(out.size() * 2, 16384));
}

const char truncated[] = "compressed data ended before the end-of-stream marker was reached";

// ---- zlib and gzip -------------------------------------------------------------------------

std::string zlib_reason(const z_stream& s, int ret) {
    return std::string("zlib: ") + (s.msg ? s.msg : zError(ret));
}

// Deflates all of `data` with the stream already initialised in `s`, appending to `out`.
void deflate_all(z_stream& s, std::string_view data, std::string& out) {
    size_t in_pos = 0, used = out.size();
    int ret;
    do {
        make_room(out, used);
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in_pos));
        s.avail_in = feed(data.size() - in_pos);
        s.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        s.avail_out = feed(out.size() - used);
        const unsigned in_before = s.avail_in, out_before = s.avail_out;
        const bool last = data.size() - in_pos == s.avail_in;
        ret = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
        in_pos += in_before - s.avail_in;
        used += out_before - s.avail_out;
        if (ret == Z_STREAM_ERROR) {
            std::string why = zlib_reason(s, ret);
            deflateEnd(&s);
            throw Error(why);
        }
    } while (ret != Z_STREAM_END);
    deflateEnd(&s);
    out.resize(used);
}

std::string zlib_pack(std::string_view data) {
    z_stream s{};
    if (int ret = deflateInit(&s, 6); ret != Z_OK)
        throw Error(zlib_reason(s, ret));
    std::string out;
    deflate_all(s, data, out);
    return out;
}

void put_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string gzip_pack(std::string_view data) {
    // The header gzip tools write for level 9: no flags, the time of writing, XFL 2 (best
    // compression), OS 255 (unknown). Built by hand because zlib's own stamps time 0.
    std::string out = {'\x1f', '\x8b', '\x08', '\x00'};
    put_le32(out, static_cast<uint32_t>(std::time(nullptr)));
    out += '\x02';
    out += '\xff';
    z_stream s{};
    if (int ret = deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY); ret != Z_OK)
        throw Error(zlib_reason(s, ret));
    deflate_all(s, data, out);
    uLong crc = crc32(0, Z_NULL, 0);
    for (size_t pos = 0; pos < data.size(); pos += piece)
        crc =
            crc32(crc, reinterpret_cast<const Bytef*>(data.data() + pos), feed(data.size() - pos));
    put_le32(out, static_cast<uint32_t>(crc));
    put_le32(out, static_cast<uint32_t>(data.size() & 0xffffffffu));
    return out;
}

// Inflates one stream (zlib or gzip per `window_bits`) from the start of `data`, appending to
// `out`; returns how many input bytes it used.
size_t inflate_one(std::string_view data, int window_bits, std::string& out) {
    z_stream s{};
    if (int ret = inflateInit2(&s, window_bits); ret != Z_OK)
        throw Error(zlib_reason(s, ret));
    size_t in_pos = 0, used = out.size();
    int ret;
    for (;;) {
        make_room(out, used);
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in_pos));
        s.avail_in = feed(data.size() - in_pos);
        s.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        s.avail_out = feed(out.size() - used);
        const unsigned in_before = s.avail_in, out_before = s.avail_out;
        ret = inflate(&s, Z_NO_FLUSH);
        in_pos += in_before - s.avail_in;
        used += out_before - s.avail_out;
        if (ret == Z_STREAM_END)
            break;
        if (ret == Z_BUF_ERROR && in_pos == data.size()) {
            inflateEnd(&s);
            throw Error(std::string("zlib: ") + truncated);
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            std::string why = zlib_reason(s, ret);
            inflateEnd(&s);
            throw Error(why);
        }
    }
    inflateEnd(&s);
    out.resize(used);
    return in_pos;
}

// Like zlib tools, bytes after the end of the stream are ignored.
std::string zlib_unpack(std::string_view data) {
    std::string out;
    inflate_one(data, MAX_WBITS, out);
    return out;
}

// A gzip file may hold several members one after the other (as `cat a.gz b.gz` makes), with
// zero padding between them; the content is their concatenation. zlib checks each member's CRC
// and length.
std::string gzip_unpack(std::string_view data) {
    std::string out;
    while (!data.empty()) {
        data.remove_prefix(inflate_one(data, 16 + MAX_WBITS, out));
        while (!data.empty() && data.front() == '\0')
            data.remove_prefix(1);
    }
    return out;
}

// ---- bzip2 ---------------------------------------------------------------------------------

std::string bz_reason(int ret) {
    switch (ret) {
    case BZ_MEM_ERROR:
        return "bzip2: out of memory (BZ_MEM_ERROR)";
    case BZ_DATA_ERROR:
        return "bzip2: invalid data stream (BZ_DATA_ERROR)";
    case BZ_DATA_ERROR_MAGIC:
        return "bzip2: invalid data stream, not bzip2 data (BZ_DATA_ERROR_MAGIC)";
    case BZ_PARAM_ERROR:
        return "bzip2: bad parameter (BZ_PARAM_ERROR)";
    case BZ_CONFIG_ERROR:
        return "bzip2: library misconfigured (BZ_CONFIG_ERROR)";
    default:
        return "bzip2: error " + std::to_string(ret);
    }
}

std::string bzip2_pack(std::string_view data) {
    bz_stream s{};
    if (int ret = BZ2_bzCompressInit(&s, 9, 0, 0); ret != BZ_OK)
        throw Error(bz_reason(ret));
    std::string out;
    size_t in_pos = 0, used = 0;
    int ret;
    do {
        make_room(out, used);
        s.next_in = const_cast<char*>(data.data() + in_pos);
        s.avail_in = feed(data.size() - in_pos);
        s.next_out = out.data() + used;
        s.avail_out = feed(out.size() - used);
        const unsigned in_before = s.avail_in, out_before = s.avail_out;
        const bool last = data.size() - in_pos == s.avail_in;
        ret = BZ2_bzCompress(&s, last ? BZ_FINISH : BZ_RUN);
        in_pos += in_before - s.avail_in;
        used += out_before - s.avail_out;
        if (ret < 0) {
            BZ2_bzCompressEnd(&s);
            throw Error(bz_reason(ret));
        }
    } while (ret != BZ_STREAM_END);
    BZ2_bzCompressEnd(&s);
    out.resize(used);
    return out;
}

// Decodes one bzip2 stream from the start of `data`; returns the input bytes used.
size_t bunzip_one(std::string_view data, std::string& out) {
    bz_stream s{};
    if (int ret = BZ2_bzDecompressInit(&s, 0, 0); ret != BZ_OK)
        throw Error(bz_reason(ret));
    size_t in_pos = 0, used = out.size();
    int ret;
    for (;;) {
        make_room(out, used);
        s.next_in = const_cast<char*>(data.data() + in_pos);
        s.avail_in = feed(data.size() - in_pos);
        s.next_out = out.data() + used;
        s.avail_out = feed(out.size() - used);
        const unsigned in_before = s.avail_in, out_before = s.avail_out;
        ret = BZ2_bzDecompress(&s);
        in_pos += in_before - s.avail_in;
        used += out_before - s.avail_out;
        if (ret == BZ_STREAM_END)
            break;
        if (ret != BZ_OK) {
            BZ2_bzDecompressEnd(&s);
            throw Error(bz_reason(ret));
        }
        if (in_pos == data.size() && out_before == s.avail_out) {
            BZ2_bzDecompressEnd(&s);
            throw Error(std::string("bzip2: ") + truncated);
        }
    }
    BZ2_bzDecompressEnd(&s);
    out.resize(used);
    return in_pos;
}

// Decodes stream after stream with `one(rest, out)` (which returns the input bytes it used) and
// joins what they hold. A failure in the first stream is the file's failure; after that, what
// is not another stream ends the data, as the command-line tools treat it.
template <class One> std::string unpack_streams(std::string_view data, One one) {
    std::string out;
    bool first = true;
    while (first || !data.empty()) {
        std::string more;
        size_t n;
        try {
            n = one(data, more);
        } catch (const Error&) {
            if (first)
                throw;
            break;
        }
        out += more;
        data.remove_prefix(n);
        first = false;
    }
    return out;
}

// Several streams one after the other are one file (as parallel bzip2 tools write them);
// anything after the first stream that is not another stream is ignored, as bzip2 does.
std::string bzip2_unpack(std::string_view data) {
    return unpack_streams(data, bunzip_one);
}

// ---- xz and lzma ---------------------------------------------------------------------------

std::string lzma_reason(lzma_ret ret) {
    switch (ret) {
    case LZMA_MEM_ERROR:
        return "lzma: memory allocation failed";
    case LZMA_MEMLIMIT_ERROR:
        return "lzma: memory usage limit was reached";
    case LZMA_FORMAT_ERROR:
        return "lzma: input format not supported by decoder";
    case LZMA_OPTIONS_ERROR:
        return "lzma: invalid or unsupported options";
    case LZMA_DATA_ERROR:
        return "lzma: corrupt input data";
    case LZMA_BUF_ERROR:
        return std::string("lzma: ") + truncated;
    case LZMA_UNSUPPORTED_CHECK:
        return "lzma: unsupported integrity check";
    case LZMA_PROG_ERROR:
        return "lzma: internal error (LZMA_PROG_ERROR)";
    default:
        return "lzma: error " + std::to_string(static_cast<int>(ret));
    }
}

// Runs the coder in `s` over all of `data` to its end, appending to `out`; returns the input
// bytes used. Ends the coder.
size_t run_lzma(lzma_stream& s, std::string_view data, std::string& out) {
    size_t in_pos = 0, used = out.size();
    lzma_ret ret;
    for (;;) {
        make_room(out, used);
        s.next_in = reinterpret_cast<const uint8_t*>(data.data() + in_pos);
        s.avail_in = data.size() - in_pos;
        s.next_out = reinterpret_cast<uint8_t*>(out.data() + used);
        s.avail_out = out.size() - used;
        const size_t in_before = s.avail_in, out_before = s.avail_out;
        ret = lzma_code(&s, LZMA_FINISH);
        in_pos += in_before - s.avail_in;
        used += out_before - s.avail_out;
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK) {
            lzma_end(&s);
            throw Error(lzma_reason(ret));
        }
    }
    lzma_end(&s);
    out.resize(used);
    return in_pos;
}

std::string xz_pack(std::string_view data) {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_ret ret = lzma_easy_encoder(&s, 6, LZMA_CHECK_CRC64); ret != LZMA_OK)
        throw Error(lzma_reason(ret));
    std::string out;
    run_lzma(s, data, out);
    return out;
}

// Reads .xz or the older .lzma format; concatenated streams are one file, and what follows
// the first stream that is not another stream is ignored, as the xz tools do.
std::string xz_unpack(std::string_view data) {
    return unpack_streams(data, [](std::string_view rest, std::string& out) {
        lzma_stream s = LZMA_STREAM_INIT;
        if (lzma_ret ret = lzma_auto_decoder(&s, UINT64_MAX, 0); ret != LZMA_OK)
            throw Error(lzma_reason(ret));
        return run_lzma(s, rest, out);
    });
}

} // namespace

Packing packing_for(const std::string& f) {
    const std::string x = fold_suffix(suffix(f));
    if (x == ".bin")
        return Packing::bzip2;
    if (x == ".dat")
        return Packing::gzip;
    if (x == ".lib")
        return Packing::xz;
    return Packing::zlib;
}

std::string pack(Packing p, std::string_view data) {
    switch (p) {
    case Packing::bzip2:
        return bzip2_pack(data);
    case Packing::gzip:
        return gzip_pack(data);
    case Packing::xz:
        return xz_pack(data);
    case Packing::zlib:
        break;
    }
    return zlib_pack(data);
}

std::string unpack(Packing p, std::string_view data) {
    switch (p) {
    case Packing::bzip2:
        return bzip2_unpack(data);
    case Packing::gzip:
        return gzip_unpack(data);
    case Packing::xz:
        return xz_unpack(data);
    case Packing::zlib:
        break;
    }
    return zlib_unpack(data);
}

} // namespace settings
