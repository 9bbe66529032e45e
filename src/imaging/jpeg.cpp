#include "imaging/jpeg.h"

#include "imaging/codec_limits.h"
#include "imaging/decode.h"
#include "imaging/exif.h"
#include "imaging/jpeg_errors.h"
#include "imaging/memory_budget.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace imaging::jpeg {

namespace {

// Everything libjpeg holds for one decode; destroyed whatever way the decode ends.
struct Decompressor {
    jpeg_decompress_struct info{};
    ErrorManager err;
    // Kept here and not as a local of decode(), because a longjmp does not run the destructors of
    // locals created after the setjmp.
    std::vector<unsigned char> row; // CMYK rows before conversion
    MemoryBudget::Ticket memory;    // what the decode may hold
    Decompressor() { err.attach(info); }
    // `info` starts zeroed, and libjpeg's destroy does nothing while its memory manager pointer is
    // null, so this also holds when create failed early. The ticket is a member and therefore
    // outlives libjpeg's memory.
    ~Decompressor() { jpeg_destroy_decompress(&info); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

// The headers of `data` read into `d`, with APP1 kept for the orientation. Must be called
// inside the setjmp region of `d`.
void read_header(Decompressor& d, const unsigned char* data, size_t size, int reduction) {
    jpeg_create_decompress(&d.info);
    jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
    // Must come before jpeg_read_header, which otherwise discards APP1; 0xFFFF is enough for the
    // longest segment.
    jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&d.info, TRUE);
    d.info.scale_num = 1;
    d.info.scale_denom = static_cast<unsigned>(reduction);
    // Fills output_width and output_height without starting a decode; libjpeg rounds up, so 1001
    // pixels at 1/8 become 126.
    jpeg_calc_output_dimensions(&d.info);
}

// The orientation of the first APP1 segment, read after the six bytes of "Exif\0\0" whatever
// they are, as OpenCV does.
int saved_orientation(const Decompressor& d) {
    for (jpeg_saved_marker_ptr m = d.info.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1)
            continue;
        // Only the first APP1 counts: if it is too short to hold anything after the six bytes, the
        // answer is 0 and later ones are not tried.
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
        // The result stays within 0..k, so the narrowing casts cannot wrap: with k = 200, an input
        // of 255 gives 200 and an input of 0 gives 200 - (51000 >> 8) = 1.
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
    // Uses the stored size, since a reduction does not shrink the coefficients: 4000 x 3000 with
    // three components counts 72,000,000 bytes. Subsampled components are counted at full size.
    // size_t comes first so that the product is not computed in 32 bits.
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

} // namespace

Marker read_marker(const unsigned char* b, size_t n, size_t pos) {
    Marker m;
    // Any number of 0xFF fill bytes may precede the code.
    while (pos < n && b[pos] == 0xFF)
        ++pos;
    if (pos >= n) {
        m.next = pos + 1;
        return m;
    }
    m.code = b[pos++];
    if (m.code == 0x00 || m.code == 0x01 || (m.code >= 0xD0 && m.code <= 0xD9)) {
        m.kind = Marker::standalone;
        m.next = pos;
        return m;
    }
    // The code is already known here, but the kind stays `cut` because the two length bytes are
    // not all there.
    if (pos + 2 > n) {
        m.next = pos + 2;
        return m;
    }
    m.kind = Marker::segment;
    m.length = (size_t{b[pos]} << 8) | b[pos + 1];
    m.body = pos + 2;
    // For FF E0 00 10 at position 2, pos is now 4, the length 16, the body starts at 6 and the
    // next marker at 20. The length is not checked against 2 or against the data; that is left to
    // the caller.
    m.next = pos + m.length;
    return m;
}

bool is_frame_marker(unsigned code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

bool has_end_of_image(const unsigned char* data, size_t size, size_t from) {
    for (size_t i = size; i-- > from + 1;)
        if (data[i] == 0xD9 && data[i - 1] == 0xFF)
            return true;
    return false;
}

Header header(const unsigned char* data, size_t size, int reduction) {
    check_reduction(reduction);
    Decompressor d;
    // `d` is built before this point, so the throw unwinds it and libjpeg's memory is released.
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
        // Drops a picture that may be only partly filled.
        dst.release();
        throw Error(d.err.message);
    }
    read_header(d, data, size, reduction);
    // libjpeg does not convert four-component files to RGB, so they are read as CMYK and converted
    // row by row below. The choice must follow read_header(), which sets the default colour space,
    // and precede jpeg_start_decompress.
    const bool cmyk = d.info.num_components == 4;
    d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    d.info.out_color_components = cmyk ? 4 : 3;
    jpeg_calc_output_dimensions(&d.info);
    check_picture_size(d.info.output_width, d.info.output_height);
    const int orient = saved_orientation(d);
    // Admitted before dst.create and jpeg_start_decompress, which do the large allocations; the
    // ticket is held until `d` is destroyed on return.
    d.memory = decode_budget().admit(full_decode_bytes(d.info, orient), described(d.info));

    dst.create(static_cast<int>(d.info.output_height), static_cast<int>(d.info.output_width),
               CV_8UC3);
    if (cmyk)
        d.row.resize(static_cast<size_t>(dst.cols) * 4);
    jpeg_start_decompress(&d.info);
    while (d.info.output_scanline < d.info.output_height) {
        const int y = static_cast<int>(d.info.output_scanline);
        // Three-channel rows are written straight into the picture; CMYK needs four bytes a pixel
        // and goes through `d.row`.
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
    Encoder::Output* kept = nullptr;
    ~State() {
        if (created)
            jpeg_destroy_compress(&info);
        if (!kept || out != kept->data_)
            std::free(out);
    }
};

Encoder::Output::~Output() {
    std::free(data_);
}

Encoder::Encoder(int width, int height, int channels, int quality, Output* kept)
    : s_(std::make_unique<State>()) {
    if (width < 1 || height < 1 || (channels != 1 && channels != 3))
        throw Error("JPEG encoding needs a non-empty picture of one or three channels");
    State& c = *s_;
    c.err.attach(c.info);
    if (setjmp(c.err.jump))
        throw Error(c.err.message);
    jpeg_create_compress(&c.info);
    c.created = true;
    c.kept = kept;
    if (kept && kept->data_) {
        // libjpeg writes into it, and moves to memory of its own when it is too small.
        c.out = kept->data_;
        c.out_size = kept->size_;
    }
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
    // A jump target is valid only while the function that set it is still running, so each method
    // sets it anew.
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
    std::vector<unsigned char> bytes(c.out, c.out + c.out_size);
    if (c.kept && c.out != c.kept->data_) {
        // Grown past the kept memory, or the first: this is what is kept from now on.
        std::free(c.kept->data_);
        c.kept->data_ = c.out;
        c.kept->size_ = c.out_size;
    }
    return bytes;
}

std::vector<unsigned char> encode(const cv::Mat& img, int quality, Encoder::Output* kept) {
    if (img.empty() || img.depth() != CV_8U || (img.channels() != 1 && img.channels() != 3))
        throw Error("JPEG encoding needs a non-empty 8-bit picture of one or three channels");
    Encoder e(img.cols, img.rows, img.channels(), quality, kept);
    for (int y = 0; y < img.rows; ++y)
        e.write_row(img.ptr(y));
    return e.finish();
}

} // namespace imaging::jpeg
