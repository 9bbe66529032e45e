/*
 * Turns PNG bytes in memory into 8-bit blue-green-red pixels through libpng, and such pixels back
 * into PNG bytes. A decoder reads the headers when constructed, then makes one pass over the
 * pixels, into a whole picture or row by row, the latter also feeding the area reducer. Both ways
 * share one set of colour transforms. The reading and writing calls run under a setjmp of the
 * method that makes them, where a libpng error lands and becomes an Error.
 */
#include "imaging/png.h"

#include "imaging/area_reducer.h"
#include "imaging/codec_limits.h"
#include "imaging/decode.h"
#include "imaging/exif.h"
#include "imaging/memory_budget.h"

#include <png.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace imaging::png {

namespace {

// libpng reports a fatal error through the error function, which must not return: it jumps
// back to the setjmp of the call that started the work, which then throws with libpng's text.
struct Messages {
    std::string error;
};

[[noreturn]] void on_error(png_structp p, png_const_charp text) {
    if (auto* m = static_cast<Messages*>(png_get_error_ptr(p)))
        m->error = text ? text : "unknown libpng error";
    png_longjmp(p, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct Source {
    const unsigned char* data;
    size_t size;
    size_t pos = 0;
};

void read_source(png_structp p, png_bytep out, size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    // Compares with what is left instead of adding n to pos, so no sum can wrap. With size 100 and
    // pos 90, a request for 20 exceeds the remaining 10 and fails before a byte is copied.
    if (n > s->size - s->pos)
        png_error(p, "the PNG data ends early");
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
}

} // namespace

// libpng keeps the addresses of messages and source, so they must not move; the decoder holds this
// on the heap and cannot be copied.
struct Decoder::State {
    Messages messages;
    Source source;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end = nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colour = 0;
    int interlace = 0;
    int orientation = 0;
    std::vector<unsigned char> row;
    std::vector<png_bytep> rows;

    State(const unsigned char* d, size_t n) : source{d, n} {}
    // Also runs when the Decoder constructor throws, since s_ is complete by then; structures not
    // yet made are null, which libpng accepts.
    ~State() { png_destroy_read_struct(&png, &info, &end); }

    [[noreturn]] void fail() const { throw Error(messages.error); }

    // The transforms OpenCV sets for an 8-bit colour read.
    void set_transforms() {
        if (depth == 16)
            png_set_strip_16(png);
        png_set_strip_alpha(png);
        if (colour == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        // Scales as well as widens: a 1-bit grey sample of 1 becomes 255. Palette pictures have
        // the colour bit set, so they skip this and take the BGR branch below.
        if ((colour & PNG_COLOR_MASK_COLOR) == 0 && depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (colour & PNG_COLOR_MASK_COLOR)
            png_set_bgr(png);
        else
            png_set_gray_to_rgb(png);
        // This and the transforms above must be set before png_read_update_info, which fixes the
        // row layout that the check below reads.
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        // The callers provide width x 3 bytes a row, 300 for 100 pixels, and a longer row would be
        // written past that. png_error jumps, so this method may only be called after a setjmp.
        if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 3)
            png_error(png, "unexpected row size after the colour transforms");
    }
};

Decoder::Decoder(const unsigned char* data, size_t size) : s_(std::make_unique<State>(data, size)) {
    State& s = *s_;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.messages, on_error, on_warning);
    if (!s.png)
        throw Error("cannot start libpng");
    s.info = png_create_info_struct(s.png);
    s.end = png_create_info_struct(s.png);
    if (!s.info || !s.end)
        throw Error("cannot start libpng");
    if (setjmp(png_jmpbuf(s.png)))
        s.fail();
    png_set_read_fn(s.png, &s.source, read_source);
    png_read_info(s.png, s.info);
    png_get_IHDR(s.png, s.info, &s.width, &s.height, &s.depth, &s.colour, &s.interlace, nullptr,
                 nullptr);
    png_uint_32 exif_size = 0;
    png_bytep exif = nullptr;
    if (png_get_valid(s.png, s.info, PNG_INFO_eXIf))
        png_get_eXIf_1(s.png, s.info, &exif_size, &exif);
    if (exif && exif_size > 0)
        s.orientation = exif::orientation(exif, exif_size);
}

Decoder::~Decoder() = default;

int Decoder::width() const {
    return static_cast<int>(s_->width);
}
int Decoder::height() const {
    return static_cast<int>(s_->height);
}
bool Decoder::interlaced() const {
    return s_->interlace != PNG_INTERLACE_NONE;
}
int Decoder::orientation() const {
    return s_->orientation;
}

void Decoder::read(cv::Mat& dst) {
    State& s = *s_;
    dst.release();
    check_picture_size(s.width, s.height);
    const size_t bytes = size_t{s.width} * s.height * 3;
    // 4000 x 3000 pixels need 36,000,000 bytes; orientations 2 to 8 call for a flip or turn that
    // this method leaves undone, and two pictures are then counted, 72,000,000.
    auto ticket = decode_budget().admit(s.orientation >= 2 ? 2 * bytes : bytes,
                                        "a " + std::to_string(s.width) + " x " +
                                            std::to_string(s.height) + " PNG");
    if (setjmp(png_jmpbuf(s.png))) {
        dst.release();
        s.fail();
    }
    s.set_transforms();
    dst.create(static_cast<int>(s.height), static_cast<int>(s.width), CV_8UC3);
    s.rows.resize(s.height);
    for (png_uint_32 y = 0; y < s.height; ++y)
        s.rows[y] = dst.ptr(static_cast<int>(y));
    png_read_image(s.png, s.rows.data());
    // Reads on to the closing chunk, so data cut after the last row fails too.
    png_read_end(s.png, s.end);
}

void Decoder::read_rows(const std::function<void(const unsigned char*, int)>& row) {
    State& s = *s_;
    if (interlaced())
        throw Error("an interlaced PNG cannot be read row by row");
    check_picture_size(s.width, s.height);
    if (setjmp(png_jmpbuf(s.png)))
        s.fail();
    s.set_transforms();
    s.row.resize(static_cast<size_t>(s.width) * 3);
    for (png_uint_32 y = 0; y < s.height; ++y) {
        png_read_row(s.png, s.row.data(), nullptr);
        row(s.row.data(), static_cast<int>(y)); // may throw: no libpng frame is in between
    }
    png_read_end(s.png, s.end);
}

cv::Mat Decoder::read_reduced(int dst_w, int dst_h) {
    AreaReducer reducer(width(), height(), dst_w, dst_h);
    read_rows([&](const unsigned char* row, int) { reducer.add_row(row); });
    return reducer.take();
}

namespace {

void append_sink(png_structp p, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(p));
    out->insert(out->end(), data, data + n);
}

// With a null flush function libpng would install its own, which takes the io pointer for a FILE.
void no_flush(png_structp) {}

// The write structures of one encode, destroyed however it ends.
struct Writer {
    Messages messages;
    png_structp png = nullptr;
    png_infop info = nullptr;
    Writer() {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, on_error, on_warning);
        if (png)
            info = png_create_info_struct(png);
        // The destructor does not run for a constructor that throws, so whatever was made is freed
        // here.
        if (!png || !info) {
            png_destroy_write_struct(&png, &info);
            throw Error("cannot start libpng");
        }
    }
    ~Writer() { png_destroy_write_struct(&png, &info); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
};

} // namespace

std::vector<unsigned char> encode_fast(const cv::Mat& bgr) {
    if (bgr.empty() || bgr.type() != CV_8UC3)
        throw std::invalid_argument("PNG encoding needs a non-empty 8-bit three-channel picture");
    std::vector<unsigned char> out;
    // Half the raw size as a first guess: 100 x 100 pixels reserve 15,000 of 30,000 bytes.
    out.reserve(bgr.total() * 3 / 2);
    Writer w;
    std::vector<png_bytep> rows(static_cast<size_t>(bgr.rows));
    for (int y = 0; y < bgr.rows; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(bgr.ptr(y));
    // out, w and rows are built before this point, so after a jump they still exist and the throw
    // destroys them.
    if (setjmp(png_jmpbuf(w.png)))
        throw Error(w.messages.error);
    png_set_write_fn(w.png, &out, append_sink, no_flush);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(bgr.cols),
                 static_cast<png_uint_32>(bgr.rows), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_AVG);
    png_set_compression_level(w.png, 1);
    png_write_info(w.png, w.info);
    // libpng swaps the channels in its own copy of each row, so bgr is left unchanged.
    png_set_bgr(w.png);
    png_write_image(w.png, rows.data());
    png_write_end(w.png, nullptr);
    return out;
}

// Fewer than 8 bytes give false without being compared.
bool signed_png(const unsigned char* data, size_t size) {
    return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

} // namespace imaging::png
