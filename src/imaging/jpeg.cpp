#include "imaging/jpeg.h"

#include "imaging/codec_limits.h"
#include "imaging/decode.h"
#include "imaging/exif.h"
#include "imaging/memory_budget.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <jpeglib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imaging::jpeg {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to
// the setjmp of the call that started the work, which then throws with libjpeg's text.
// Warnings (corrupt data that libjpeg can step over) stay silent.
struct ErrorManager {
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void on_error(j_common_ptr c) {
    auto* e = reinterpret_cast<ErrorManager*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

void on_message(j_common_ptr, int) {}

// Everything libjpeg holds for one decode; destroyed whatever way the decode ends.
struct Decompressor {
    jpeg_decompress_struct info{};
    ErrorManager err;
    std::vector<unsigned char> row; // CMYK rows before conversion
    MemoryBudget::Ticket memory;    // what the decode may hold
    Decompressor() {
        info.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = on_error;
        err.pub.emit_message = on_message;
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

// The headers of `data` read into `d`, with APP1 kept for the orientation. Must be called
// inside the setjmp region of `d`.
void read_header(Decompressor& d, const unsigned char* data, size_t size, int reduction) {
    jpeg_create_decompress(&d.info);
    jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&d.info, TRUE);
    d.info.scale_num = 1;
    d.info.scale_denom = static_cast<unsigned>(reduction);
    jpeg_calc_output_dimensions(&d.info);
}

// The orientation of the first APP1 segment, read after the six bytes of "Exif\0\0" whatever
// they are, as OpenCV does.
int saved_orientation(const Decompressor& d) {
    for (jpeg_saved_marker_ptr m = d.info.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1)
            continue;
        if (m->data_length > 6)
            return exif::orientation(m->data + 6, m->data_length - 6);
        return 0;
    }
    return 0;
}

void check_reduction(int reduction) {
    if (reduction != 1 && reduction != 2 && reduction != 4 && reduction != 8)
        throw Error("JPEG reduction must be 1, 2, 4 or 8, got " + std::to_string(reduction));
}

// Adobe CMYK as OpenCV turns it into blue, green, red.
void cmyk_to_bgr(const unsigned char* cmyk, unsigned char* bgr, int width) {
    for (int i = 0; i < width; ++i, cmyk += 4, bgr += 3) {
        const int k = cmyk[3];
        const int c = k - ((255 - cmyk[0]) * k >> 8);
        const int m = k - ((255 - cmyk[1]) * k >> 8);
        const int y = k - ((255 - cmyk[2]) * k >> 8);
        bgr[2] = static_cast<unsigned char>(c);
        bgr[1] = static_cast<unsigned char>(m);
        bgr[0] = static_cast<unsigned char>(y);
    }
}

size_t coefficient_bytes(const jpeg_decompress_struct& info) {
    if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info)))
        return 0;
    return size_t{info.image_width} * info.image_height * 2 *
           static_cast<size_t>(info.num_components);
}

// What a full decode holds, which decode() admits to the budget: the output (twice when it will
// be turned), and for a progressive or multi-scan file libjpeg's coefficients of the whole
// picture, two bytes a sample.
size_t full_decode_bytes(const jpeg_decompress_struct& info, int orientation) {
    size_t bytes = size_t{info.output_width} * info.output_height * 3;
    if (orientation >= 2)
        bytes *= 2;
    return bytes + coefficient_bytes(info);
}

std::string described(const jpeg_decompress_struct& info) {
    return "a " + std::to_string(info.image_width) + " x " + std::to_string(info.image_height) +
           " JPEG";
}

// libjpeg-turbo's YCbCr to RGB tables (jdcolor.c), whose SIMD code gives the same values.
struct ColourTables {
    int cr_r[256], cb_b[256], cr_g[256], cb_g[256];
    ColourTables() {
        constexpr int kBits = 16;
        constexpr long kHalf = 1L << (kBits - 1);
        const auto fix = [](double v) { return static_cast<long>(v * (1L << kBits) + 0.5); };
        for (int i = 0; i < 256; ++i) {
            const long x = i - 128;
            cr_r[i] = static_cast<int>((fix(1.40200) * x + kHalf) >> kBits);
            cb_b[i] = static_cast<int>((fix(1.77200) * x + kHalf) >> kBits);
            cr_g[i] = static_cast<int>(-fix(0.71414) * x);
            cb_g[i] = static_cast<int>(-fix(0.34414) * x + kHalf);
        }
    }
};

const ColourTables& colour_tables() {
    static const ColourTables t;
    return t;
}

inline unsigned char clamped(int v) {
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Where the chosen columns read their chroma, one entry per column. libjpeg-turbo's smooth
// upsampling makes an output sample of chroma halved across from the nearer sample i and the
// farther one n (the one on the other side of the output's centre, i itself at the picture's
// edges: n = i turns the formula into the plain edge copy the library makes there), with the
// rounding bias it uses for even and odd columns. Kept as separate arrays so that a row's
// conversion reads them in straight runs.
struct ChromaTaps {
    std::vector<int> x;    // the output column, luma
    std::vector<int> i;    // nearer chroma sample
    std::vector<int> n;    // farther chroma sample
    std::vector<int> bias; // across only: 1 or 2 (x even or odd); across and down: 8 or 7
    size_t size() const { return x.size(); }
};

ChromaTaps chroma_taps(const std::vector<int>& columns, int h, int v, int width) {
    ChromaTaps taps;
    for (const int x : columns) {
        int i = x, n = x, bias = 0;
        if (h == 2) {
            i = x >> 1;
            const bool odd = x & 1;
            n = odd ? std::min(i + 1, width - 1) : std::max(i - 1, 0);
            bias = v == 2 ? (odd ? 7 : 8) : (odd ? 2 : 1);
        }
        taps.x.push_back(x);
        taps.i.push_back(i);
        taps.n.push_back(n);
        taps.bias.push_back(bias);
    }
    return taps;
}

// The chroma sample at tap `k` of an output row whose nearest component row is `near` and next
// nearest `far` (above for even rows, below for odd ones; the edge row repeated beyond the
// picture). Chroma halved both ways reads the row's column sums 3 near + far instead.
template <int H, int V>
inline int chroma(const unsigned char* near, const unsigned char* far, const uint16_t* sums,
                  const ChromaTaps& t, size_t k, int row_bias) {
    if constexpr (H == 1 && V == 1) {
        return near[t.x[k]];
    } else if constexpr (H == 1) {
        return (3 * near[t.x[k]] + far[t.x[k]] + row_bias) >> 2;
    } else if constexpr (V == 1) {
        return (3 * near[t.i[k]] + near[t.n[k]] + t.bias[k]) >> 2;
    } else {
        return (3 * sums[t.i[k]] + sums[t.n[k]] + t.bias[k]) >> 4;
    }
}

// 3 near + far for each of `width` chroma samples: what the smooth upsampling of chroma halved
// both ways weighs first.
void column_sums(const unsigned char* near, const unsigned char* far, int width, uint16_t* out) {
    int k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= width; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(near + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(far + k));
        const auto sum = [](__m128i n, __m128i f) {
            return _mm_add_epi16(_mm_add_epi16(n, _mm_add_epi16(n, n)), f);
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                         sum(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 8),
                         sum(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)));
    }
#endif
    for (; k < width; ++k)
        out[k] = static_cast<uint16_t>(3 * near[k] + far[k]);
}

inline void to_bgr(int l, int cb, int cr, unsigned char* out) {
    const ColourTables& t = colour_tables();
    out[0] = clamped(l + t.cb_b[cb]);
    out[1] = clamped(l + ((t.cb_g[cb] + t.cr_g[cr]) >> 16));
    out[2] = clamped(l + t.cr_r[cr]);
}

#if defined(__SSE2__)
// Eight pixels' luma and chroma (0..255 each, as 16-bit lanes) to B,G,R at out[0..24), and one
// byte beyond left undefined. The products of the colour tables, computed in 32-bit lanes:
// each factor that does not fit 16 bits is split into a shift plus a 16-bit one, which gives
// the tables' integers exactly (cb_b: 116130 = 2^17 - 14942, cr_g: -46802 = -2^15 - 14034,
// cr_r: 91881 = 2^16 + 26345; +32768 as -1 x -32768).
inline void to_bgr8(__m128i l, __m128i cb, __m128i cr, unsigned char* out) {
    const __m128i c = _mm_sub_epi16(cb, _mm_set1_epi16(128));
    const __m128i d = _mm_sub_epi16(cr, _mm_set1_epi16(128));
    const __m128i minus1 = _mm_set1_epi16(-1);
    const auto widen_lo = [](__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); };
    const auto widen_hi = [](__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); };
    const auto offsets = [&](__m128i lo, __m128i hi) {
        return _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
    };
    const __m128i kb =
        _mm_set_epi16(-32768, -14942, -32768, -14942, -32768, -14942, -32768, -14942);
    const __m128i kg =
        _mm_set_epi16(-14034, -22554, -14034, -22554, -14034, -22554, -14034, -22554);
    const __m128i kr = _mm_set_epi16(-32768, 26345, -32768, 26345, -32768, 26345, -32768, 26345);
    const __m128i half = _mm_set1_epi32(32768);

    const __m128i b_lo = _mm_add_epi32(_mm_slli_epi32(widen_lo(c), 17),
                                       _mm_madd_epi16(_mm_unpacklo_epi16(c, minus1), kb));
    const __m128i b_hi = _mm_add_epi32(_mm_slli_epi32(widen_hi(c), 17),
                                       _mm_madd_epi16(_mm_unpackhi_epi16(c, minus1), kb));
    const __m128i g_lo = _mm_add_epi32(_mm_sub_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(c, d), kg),
                                                     _mm_slli_epi32(widen_lo(d), 15)),
                                       half);
    const __m128i g_hi = _mm_add_epi32(_mm_sub_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(c, d), kg),
                                                     _mm_slli_epi32(widen_hi(d), 15)),
                                       half);
    const __m128i r_lo = _mm_add_epi32(_mm_slli_epi32(widen_lo(d), 16),
                                       _mm_madd_epi16(_mm_unpacklo_epi16(d, minus1), kr));
    const __m128i r_hi = _mm_add_epi32(_mm_slli_epi32(widen_hi(d), 16),
                                       _mm_madd_epi16(_mm_unpackhi_epi16(d, minus1), kr));

    // Saturating to 0..255 is the tables' clamp.
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(l, offsets(b_lo, b_hi)), zero);
    const __m128i g = _mm_packus_epi16(_mm_add_epi16(l, offsets(g_lo, g_hi)), zero);
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(l, offsets(r_lo, r_hi)), zero);
    const __m128i bg = _mm_unpacklo_epi8(b, g);
    const __m128i r0 = _mm_unpacklo_epi8(r, zero);
    alignas(16) uint32_t px[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(px), _mm_unpacklo_epi16(bg, r0));
    _mm_store_si128(reinterpret_cast<__m128i*>(px + 4), _mm_unpackhi_epi16(bg, r0));
    // Four bytes a pixel, each overwriting the one before's spare byte.
    for (int k = 0; k < 8; ++k)
        std::memcpy(out + 3 * k, px + k, 4);
}
#endif

// The planes of one decode as libjpeg hands them out in raw mode: per component three
// consecutive block rows (the one being converted and its neighbours above and below, which
// the smooth upsampling reads), reused in turn.
class RawPlanes {
  public:
    explicit RawPlanes(const jpeg_decompress_struct& info) : n_(info.num_components) {
        for (int c = 0; c < n_; ++c) {
            const jpeg_component_info& k = info.comp_info[c];
            Plane& p = planes_[c];
            p.rows = k.v_samp_factor * DCTSIZE;
            p.stride = static_cast<size_t>(k.width_in_blocks) * DCTSIZE;
            p.height = static_cast<int>(k.downsampled_height);
            p.data.resize(p.stride * static_cast<size_t>(p.rows) * 3);
            p.pointers.resize(static_cast<size_t>(p.rows));
        }
    }
    // Where libjpeg writes block row `i`.
    JSAMPIMAGE target(int i) {
        for (int c = 0; c < n_; ++c) {
            Plane& p = planes_[c];
            for (int r = 0; r < p.rows; ++r)
                p.pointers[r] = row(c, i * p.rows + r, false);
            targets_[c] = p.pointers.data();
        }
        return targets_;
    }
    // Row `r` of component `c`; with `clamp`, rows beyond the picture are its edge rows.
    unsigned char* row(int c, int r, bool clamp = true) {
        Plane& p = planes_[c];
        if (clamp)
            r = std::clamp(r, 0, p.height - 1);
        const size_t slot = static_cast<size_t>(r / p.rows % 3);
        return p.data.data() + (slot * p.rows + r % p.rows) * p.stride;
    }
    size_t bytes() const {
        size_t n = 0;
        for (int c = 0; c < n_; ++c)
            n += planes_[c].data.size();
        return n;
    }

  private:
    struct Plane {
        int rows = 0;
        size_t stride = 0;
        int height = 0;
        std::vector<unsigned char> data;
        std::vector<JSAMPROW> pointers;
    };
    int n_;
    Plane planes_[MAX_COMPONENTS];
    JSAMPARRAY targets_[MAX_COMPONENTS] = {};
};

// What converting a row holds besides the planes: column sums of both chroma planes.
struct RowScratch {
    int chroma_width = 0;
    std::vector<uint16_t> sums;
};

// Output row y at the taps' columns as B,G,R: chroma halved by H across and V down. `out` has
// one byte to spare beyond the row.
template <int H, int V>
void convert_row(RawPlanes& planes, int y, const ChromaTaps& taps, RowScratch& scratch,
                 unsigned char* out) {
    const unsigned char* luma = planes.row(0, y);
    const int cy = y / V;
    const int other = V == 1 ? cy : (y & 1) ? cy + 1 : cy - 1;
    const int row_bias = (y & 1) ? 2 : 1;
    const unsigned char* cb_near = planes.row(1, cy);
    const unsigned char* cb_far = planes.row(1, other);
    const unsigned char* cr_near = planes.row(2, cy);
    const unsigned char* cr_far = planes.row(2, other);
    const uint16_t* cb_sums = nullptr;
    const uint16_t* cr_sums = nullptr;
    if constexpr (H == 2 && V == 2) {
        const int w = scratch.chroma_width;
        scratch.sums.resize(static_cast<size_t>(w) * 2);
        column_sums(cb_near, cb_far, w, scratch.sums.data());
        column_sums(cr_near, cr_far, w, scratch.sums.data() + w);
        cb_sums = scratch.sums.data();
        cr_sums = cb_sums + w;
    }
    const size_t count = taps.size();
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 8 <= count; k += 8, out += 24) {
        // Built in registers: stored as 16-bit values and loaded as one, they would wait for
        // the stores to land.
        __m128i l = _mm_setzero_si128(), cb = l, cr = l;
        const auto put = [&](auto lane) {
            constexpr int j = decltype(lane)::value;
            const size_t at = k + j;
            const int b = chroma<H, V>(cb_near, cb_far, cb_sums, taps, at, row_bias);
            const int r = chroma<H, V>(cr_near, cr_far, cr_sums, taps, at, row_bias);
            l = _mm_insert_epi16(l, luma[taps.x[at]], j);
            cb = _mm_insert_epi16(cb, b, j);
            cr = _mm_insert_epi16(cr, r, j);
        };
        [&]<int... J>(std::integer_sequence<int, J...>) {
            (put(std::integral_constant<int, J>{}), ...);
        }
        (std::make_integer_sequence<int, 8>{});
        to_bgr8(l, cb, cr, out);
    }
#endif
    for (; k < count; ++k, out += 3)
        to_bgr(luma[taps.x[k]], chroma<H, V>(cb_near, cb_far, cb_sums, taps, k, row_bias),
               chroma<H, V>(cr_near, cr_far, cr_sums, taps, k, row_bias), out);
}

void grey_row(RawPlanes& planes, int y, const ChromaTaps& taps, RowScratch&, unsigned char* out) {
    const unsigned char* luma = planes.row(0, y);
    for (const int x : taps.x) {
        out[0] = out[1] = out[2] = luma[x];
        out += 3;
    }
}

using RowConverter = void (*)(RawPlanes&, int, const ChromaTaps&, RowScratch&, unsigned char*);

// How the file's chroma is halved, across and down (1 or 2 each; 1 x 1 for greyscale), or
// nothing when libjpeg-turbo upsamples it in a way not reproduced here.
std::optional<std::pair<int, int>> chroma_halving(const jpeg_decompress_struct& info) {
    const jpeg_component_info* k = info.comp_info;
    if (k[0].h_samp_factor != info.max_h_samp_factor ||
        k[0].v_samp_factor != info.max_v_samp_factor)
        return std::nullopt;
    if (info.num_components == 1)
        return std::pair{1, 1};
    if (k[1].h_samp_factor != k[2].h_samp_factor || k[1].v_samp_factor != k[2].v_samp_factor)
        return std::nullopt;
    const int h = info.max_h_samp_factor / k[1].h_samp_factor;
    const int v = info.max_v_samp_factor / k[1].v_samp_factor;
    if (h * k[1].h_samp_factor != info.max_h_samp_factor ||
        v * k[1].v_samp_factor != info.max_v_samp_factor || h > 2 || v > 2)
        return std::nullopt;
    // Chroma two samples wide or less is replicated, not smoothed.
    if (h == 2 && k[1].downsampled_width <= 2)
        return std::nullopt;
    return std::pair{h, v};
}

RowConverter converter(int components, int h, int v) {
    if (components == 1)
        return &grey_row;
    if (h == 2)
        return v == 2 ? &convert_row<2, 2> : &convert_row<2, 1>;
    return v == 2 ? &convert_row<1, 2> : &convert_row<1, 1>;
}

} // namespace

bool decode_columns(const unsigned char* data, size_t size, const std::vector<int>& columns,
                    RowSink& sink) {
    Decompressor d;
    // Before the setjmp: a jump out of libjpeg skips the destructors of what comes after it.
    std::optional<RawPlanes> planes;
    std::vector<unsigned char> out;
    ChromaTaps taps;
    RowScratch scratch;
    if (setjmp(d.err.jump))
        throw Error(d.err.message);
    read_header(d, data, size, 1);
    jpeg_decompress_struct& in = d.info;
    const bool grey = in.jpeg_color_space == JCS_GRAYSCALE && in.num_components == 1;
    const bool ycc = in.jpeg_color_space == JCS_YCbCr && in.num_components == 3;
    if (!grey && !ycc)
        return false;
    const auto halving = chroma_halving(in);
    if (!halving)
        return false;
    in.out_color_space = JCS_EXT_BGR;
    in.out_color_components = 3;
    jpeg_calc_output_dimensions(&in);
    check_picture_size(in.output_width, in.output_height);
    for (const int x : columns)
        if (x < 0 || x >= static_cast<int>(in.output_width))
            throw Error("column " + std::to_string(x) + " is outside the picture");
    decode_budget().check(full_decode_bytes(in, saved_orientation(d)), described(in));

    in.raw_data_out = TRUE;
    planes.emplace(in);
    out.resize(columns.size() * 3 + 1); // a spare byte for the four-byte pixel stores
    d.memory =
        decode_budget().admit(coefficient_bytes(in) + planes->bytes() + out.size(), described(in));
    jpeg_start_decompress(&in);
    const int height = static_cast<int>(in.output_height);
    const int block_rows = in.max_v_samp_factor * DCTSIZE;
    const RowConverter convert = converter(in.num_components, halving->first, halving->second);
    scratch.chroma_width = static_cast<int>(in.comp_info[in.num_components - 1].downsampled_width);
    taps = chroma_taps(columns, halving->first, halving->second, scratch.chroma_width);
    // Rows of block row i are converted once block row i + 1 is in: its first chroma row is
    // the one below their last.
    const auto convert_block_row = [&](int i) {
        for (int y = i * block_rows; y < std::min((i + 1) * block_rows, height); ++y) {
            if (!sink.wants(y))
                continue;
            convert(*planes, y, taps, scratch, out.data());
            sink.add(y, out.data());
        }
    };
    const int count = (height + block_rows - 1) / block_rows;
    for (int i = 0; i < count; ++i) {
        if (jpeg_read_raw_data(&in, planes->target(i), static_cast<JDIMENSION>(block_rows)) == 0)
            break; // only a data source that suspends returns nothing; ours never does
        if (i > 0)
            convert_block_row(i - 1);
    }
    convert_block_row(count - 1);
    jpeg_finish_decompress(&in);
    return true;
}

Header header(const unsigned char* data, size_t size, int reduction) {
    check_reduction(reduction);
    Decompressor d;
    if (setjmp(d.err.jump))
        throw Error(d.err.message);
    read_header(d, data, size, reduction);
    return Header{static_cast<int>(d.info.output_width), static_cast<int>(d.info.output_height),
                  saved_orientation(d)};
}

int orientation(const unsigned char* data, size_t size) {
    return header(data, size).orientation;
}

int decode(const unsigned char* data, size_t size, int reduction, cv::Mat& dst) {
    check_reduction(reduction);
    dst.release();
    Decompressor d;
    if (setjmp(d.err.jump)) {
        dst.release();
        throw Error(d.err.message);
    }
    read_header(d, data, size, reduction);
    const bool cmyk = d.info.num_components == 4;
    d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    d.info.out_color_components = cmyk ? 4 : 3;
    jpeg_calc_output_dimensions(&d.info);
    check_picture_size(d.info.output_width, d.info.output_height);
    const int orient = saved_orientation(d);
    d.memory = decode_budget().admit(full_decode_bytes(d.info, orient), described(d.info));

    dst.create(static_cast<int>(d.info.output_height), static_cast<int>(d.info.output_width),
               CV_8UC3);
    if (cmyk)
        d.row.resize(static_cast<size_t>(dst.cols) * 4);
    jpeg_start_decompress(&d.info);
    while (d.info.output_scanline < d.info.output_height) {
        const int y = static_cast<int>(d.info.output_scanline);
        JSAMPROW target = cmyk ? d.row.data() : dst.ptr(y);
        if (jpeg_read_scanlines(&d.info, &target, 1) != 1)
            break; // only a data source that suspends returns no line; ours never does
        if (cmyk)
            cmyk_to_bgr(d.row.data(), dst.ptr(y), dst.cols);
    }
    jpeg_finish_decompress(&d.info);
    return orient;
}

struct Encoder::State {
    jpeg_compress_struct info{};
    ErrorManager err;
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    bool created = false;
    ~State() {
        if (created)
            jpeg_destroy_compress(&info);
        std::free(out);
    }
};

Encoder::Encoder(int width, int height, int channels, int quality) : s_(std::make_unique<State>()) {
    if (width < 1 || height < 1 || (channels != 1 && channels != 3))
        throw Error("JPEG encoding needs a non-empty picture of one or three channels");
    State& c = *s_;
    c.info.err = jpeg_std_error(&c.err.pub);
    c.err.pub.error_exit = on_error;
    c.err.pub.emit_message = on_message;
    if (setjmp(c.err.jump))
        throw Error(c.err.message);
    jpeg_create_compress(&c.info);
    c.created = true;
    jpeg_mem_dest(&c.info, &c.out, &c.out_size);
    c.info.image_width = static_cast<JDIMENSION>(width);
    c.info.image_height = static_cast<JDIMENSION>(height);
    c.info.input_components = channels;
    c.info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&c.info);
    c.info.restart_interval = 0;
    jpeg_set_quality(&c.info, quality, TRUE);
    jpeg_start_compress(&c.info, TRUE);
}

Encoder::~Encoder() = default;

void Encoder::write_row(const unsigned char* row) {
    State& c = *s_;
    if (setjmp(c.err.jump))
        throw Error(c.err.message);
    JSAMPROW r = const_cast<JSAMPROW>(row);
    jpeg_write_scanlines(&c.info, &r, 1);
}

std::vector<unsigned char> Encoder::finish() {
    State& c = *s_;
    if (setjmp(c.err.jump))
        throw Error(c.err.message);
    jpeg_finish_compress(&c.info);
    return std::vector<unsigned char>(c.out, c.out + c.out_size);
}

std::vector<unsigned char> encode(const cv::Mat& img, int quality) {
    if (img.empty() || img.depth() != CV_8U || (img.channels() != 1 && img.channels() != 3))
        throw Error("JPEG encoding needs a non-empty 8-bit picture of one or three channels");
    Encoder e(img.cols, img.rows, img.channels(), quality);
    for (int y = 0; y < img.rows; ++y)
        e.write_row(img.ptr(y));
    return e.finish();
}

} // namespace imaging::jpeg
