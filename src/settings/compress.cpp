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

// Ends a codec stream however the work on it ends: `End` is the library's end call for it.
template <class Stream, auto End> class Ended {
  public:
    explicit Ended(Stream& s) : s_(s) {}
    ~Ended() { End(&s_); }
    Ended(const Ended&) = delete;
    Ended& operator=(const Ended&) = delete;

  private:
    Stream& s_;
};

// ---- zlib and gzip -------------------------------------------------------------------------

std::string zlib_reason(const z_stream& s, int ret) {
    return std::string("zlib: ") + (s.msg ? s.msg : zError(ret));
}

// Deflates all of `data` with the stream already initialised in `s`, appending to `out`. Ends
// the stream.
void deflate_all(z_stream& s, std::string_view data, std::string& out) {
    Ended<z_stream, deflateEnd> end(s);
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
        if (ret == Z_STREAM_ERROR)
            throw Error(zlib_reason(s, ret));
    } while (ret != Z_STREAM_END);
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

std::string gzip_pack(std::string_view data) {
    // What gzip tools write for level 9: no name or flags, the time of writing, OS 255
    // (unknown); zlib sets XFL 2 for the level and appends the CRC and length.
    z_stream s{};
    if (int ret = deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        ret != Z_OK)
        throw Error(zlib_reason(s, ret));
    gz_header header{};
    header.time = static_cast<uLong>(std::time(nullptr));
    header.os = 255;
    if (int ret = deflateSetHeader(&s, &header); ret != Z_OK) {
        deflateEnd(&s);
        throw Error(zlib_reason(s, ret));
    }
    std::string out;
    deflate_all(s, data, out);
    return out;
}

// Inflates one stream (zlib or gzip per `window_bits`) from the start of `data`, appending to
// `out`; returns how many input bytes it used.
size_t inflate_one(std::string_view data, int window_bits, std::string& out) {
    z_stream s{};
    if (int ret = inflateInit2(&s, window_bits); ret != Z_OK)
        throw Error(zlib_reason(s, ret));
    Ended<z_stream, inflateEnd> end(s);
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
        if (ret == Z_BUF_ERROR && in_pos == data.size())
            throw Error(std::string("zlib: ") + truncated);
        if (ret != Z_OK && ret != Z_BUF_ERROR)
            throw Error(zlib_reason(s, ret));
    }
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
    Ended<bz_stream, BZ2_bzCompressEnd> end(s);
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
        if (ret < 0)
            throw Error(bz_reason(ret));
    } while (ret != BZ_STREAM_END);
    out.resize(used);
    return out;
}

// Decodes one bzip2 stream from the start of `data`; returns the input bytes used.
size_t bunzip_one(std::string_view data, std::string& out) {
    bz_stream s{};
    if (int ret = BZ2_bzDecompressInit(&s, 0, 0); ret != BZ_OK)
        throw Error(bz_reason(ret));
    Ended<bz_stream, BZ2_bzDecompressEnd> end(s);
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
        if (ret != BZ_OK)
            throw Error(bz_reason(ret));
        if (in_pos == data.size() && out_before == s.avail_out)
            throw Error(std::string("bzip2: ") + truncated);
    }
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
    Ended<lzma_stream, lzma_end> end(s);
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
        if (ret != LZMA_OK)
            throw Error(lzma_reason(ret));
    }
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
