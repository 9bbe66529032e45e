/*
 * Builds test pictures and image files in memory and compares the pixels that come back. Matrices
 * become files either through OpenCV's encoder or through libjpeg, where sampling and colour space
 * can be set directly. PNGs are also put together by hand: pixel rows go through zlib_stored, the
 * result through png_chunk, and the chunks follow png_sig with the header first and IEND last.
 * JPEG variants are finished files with one more segment spliced in behind their first two bytes.
 * No function keeps state between calls.
 */
#include "imaging/fixtures.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <fstream>
#include <jpeglib.h>
#include <stdexcept>

namespace fixtures {

// The generator is seeded from `seed` alone, so the same size and seed repeat the same picture.
// Everything is summed in floating point, because the noise can push a value below 0 or above 255
// on the way.
cv::Mat photo_like(int width, int height, int seed) {
    cv::RNG rng(static_cast<uint64_t>(seed) + 1);
    cv::Mat img(height, width, CV_32FC3);
    for (int y = 0; y < height; ++y) {
        auto* p = img.ptr<cv::Vec3f>(y);
        for (int x = 0; x < width; ++x)
            p[x] = cv::Vec3f(60.f + 120.f * x / width, 80.f + 100.f * y / height,
                             200.f - 150.f * (x + y) / (width + height));
    }
    // Each pass draws a coarse noise grid and enlarges it to full size, which gives blobs about
    // `div` pixels wide. Small pictures keep at least a 2 x 2 grid: 96 x 64 at div 64 would
    // otherwise be 1 x 1.
    for (int div : {4, 16, 64}) {
        cv::Mat n(std::max(2, height / div), std::max(2, width / div), CV_32FC3);
        rng.fill(n, cv::RNG::NORMAL, 0, 30);
        cv::Mat up;
        cv::resize(n, up, img.size(), 0, 0, cv::INTER_CUBIC);
        img += up;
    }
    cv::Mat fine(height, width, CV_32FC3);
    rng.fill(fine, cv::RNG::NORMAL, 0, 6);
    img += fine;
    cv::Mat out;
    // Rounds and clamps to 0..255 once, after all the layers are added.
    img.convertTo(out, CV_8UC3);
    return out;
}

std::vector<unsigned char> encode(const cv::Mat& img, const std::string& ext,
                                  const std::vector<int>& params) {
    std::vector<unsigned char> out;
    if (!cv::imencode(ext, img, out, params))
        throw std::runtime_error("imencode failed for " + ext);
    return out;
}

void write_bytes(const std::filesystem::path& p, const std::vector<unsigned char>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers both opening
    // and writing.
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

void write_jpeg(const std::filesystem::path& p, const cv::Mat& img, int quality, bool progressive) {
    write_bytes(p, encode(img, ".jpg",
                          {cv::IMWRITE_JPEG_QUALITY, quality, cv::IMWRITE_JPEG_PROGRESSIVE,
                           progressive ? 1 : 0}));
}

std::vector<unsigned char> jpeg_with_layout(const cv::Mat& bgr, const JpegLayout& layout,
                                            int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the memory itself and enlarges it as
    // needed; the pointer and size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = static_cast<JDIMENSION>(bgr.cols);
    c.image_height = static_cast<JDIMENSION>(bgr.rows);
    c.input_components = layout.cmyk ? 4 : 3;
    // JCS_EXT_BGR takes OpenCV's channel order as it is. The input colour space must be set before
    // jpeg_set_defaults, which derives the file's colour space from it.
    c.in_color_space = layout.cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    // jpeg_set_colorspace rewrites the component table, sampling factors included, so the factors
    // are set after it. If both flags are set, grey wins over rgb.
    if (layout.grey)
        jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    else if (layout.rgb)
        jpeg_set_colorspace(&c, JCS_RGB);
    // luma_h and luma_v count only for YCbCr files. There, 2 x 1 against chroma at 1 x 1 gives
    // 4:2:2.
    const bool one_sampling = layout.grey || layout.rgb || layout.cmyk;
    c.comp_info[0].h_samp_factor = one_sampling ? 1 : layout.luma_h;
    c.comp_info[0].v_samp_factor = one_sampling ? 1 : layout.luma_v;
    for (int i = 1; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    // The scan script depends on the number of components and the colour space, so both must be
    // settled by now.
    if (layout.progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < bgr.rows; ++y) {
        JSAMPROW r = const_cast<JSAMPROW>(bgr.ptr(y));
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Destroying the compressor does not release the output buffer; it belongs to this function,
    // which copies it and then frees it.
    std::vector<unsigned char> out(buf, buf + size);
    std::free(buf);
    return out;
}

void write_png(const std::filesystem::path& p, const cv::Mat& img) {
    write_bytes(p, encode(img, ".png"));
}

// Reads /proc/self/io as pairs of name and number until the rchar entry. Gives -1 if the file
// cannot be read or has no such entry. Callers need the difference between two calls, since the
// counter runs from the start of the process.
long long bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

uint32_t crc32(const unsigned char* data, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= data[i];
        // `0u - (c & 1u)` is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

namespace {

// Most significant byte first, as PNG and the zlib checksum require: 258 becomes 0, 0, 1, 2.
void put_be32(std::vector<unsigned char>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(static_cast<unsigned char>(x >> s));
}

const std::vector<unsigned char> png_sig = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::vector<unsigned char> ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour) {
    std::vector<unsigned char> d;
    put_be32(d, w);
    put_be32(d, h);
    // The three zeros are the compression, filter and interlace methods, which bring the header to
    // its fixed 13 bytes.
    d.insert(d.end(), {depth, colour, 0, 0, 0});
    return d;
}

// zlib stream of stored blocks: no compression library needed.
std::vector<unsigned char> zlib_stored(const std::vector<unsigned char>& raw) {
    // The zlib header read as one big-endian number must be a multiple of 31: 0x7801 is 30721, or
    // 31 x 991.
    std::vector<unsigned char> z = {0x78, 0x01};
    size_t pos = 0;
    // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465. The test
    // comes at the end so that empty input still gets its one final block.
    do {
        size_t n = std::min<size_t>(65535, raw.size() - pos);
        bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        // The length goes low byte first, followed by its complement: 4 bytes give 04 00 FB FF.
        z.push_back(static_cast<unsigned char>(n));
        z.push_back(static_cast<unsigned char>(n >> 8));
        z.push_back(static_cast<unsigned char>(~n));
        z.push_back(static_cast<unsigned char>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<long>(pos),
                 raw.begin() + static_cast<long>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 of the uncompressed bytes. For 0, 10, 20, 30, a ends at 61 and b at 104, stored as
    // 0x0068003D.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, (b << 16) | a);
    return z;
}

} // namespace

std::vector<unsigned char> png_chunk(const char type[4], const std::vector<unsigned char>& data) {
    std::vector<unsigned char> c;
    put_be32(c, static_cast<uint32_t>(data.size()));
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    // The CRC covers type and data but not the length, hence the skipped four bytes. It is
    // computed before put_be32 appends to the same vector.
    put_be32(c, crc32(c.data() + 4, c.size() - 4));
    return c;
}

// The first row sets the width, so the others must be as long; an empty `index` throws from at(0).
std::vector<unsigned char> palette_png(const std::vector<std::vector<uint8_t>>& index,
                                       const std::vector<cv::Vec3b>& palette_rgb) {
    const uint32_t h = static_cast<uint32_t>(index.size());
    const uint32_t w = static_cast<uint32_t>(index.at(0).size());
    std::vector<unsigned char> plte;
    for (auto& c : palette_rgb)
        plte.insert(plte.end(), {c[0], c[1], c[2]});
    std::vector<unsigned char> raw;
    for (auto& row : index) {
        raw.push_back(0); // filter: none
        raw.insert(raw.end(), row.begin(), row.end());
    }
    std::vector<unsigned char> out = png_sig;
    for (auto& c : {png_chunk("IHDR", ihdr(w, h, 8, 3)), png_chunk("PLTE", plte),
                    png_chunk("IDAT", zlib_stored(raw)), png_chunk("IEND", {})})
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

// The pixel data stays four bytes whatever the claim, so a huge picture can be announced by a tiny
// file. Only 1 x 1 matches the data.
std::vector<unsigned char> png_claiming(uint32_t width, uint32_t height) {
    std::vector<unsigned char> raw = {0, 10, 20, 30}; // one row of one RGB pixel
    std::vector<unsigned char> out = png_sig;
    for (auto& c : {png_chunk("IHDR", ihdr(width, height, 8, 2)),
                    png_chunk("IDAT", zlib_stored(raw)), png_chunk("IEND", {})})
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

namespace {

std::vector<unsigned char> insert_after_soi(const std::vector<unsigned char>& jpeg,
                                            unsigned char marker,
                                            const std::vector<unsigned char>& payload) {
    std::vector<unsigned char> out(jpeg.begin(), jpeg.begin() + 2);
    // The segment length counts its own two bytes, which limits the payload to 65533 bytes. The
    // 32-byte EXIF payload below is stored as 34.
    const size_t len = payload.size() + 2;
    out.insert(out.end(), {0xFF, marker, static_cast<unsigned char>(len >> 8),
                           static_cast<unsigned char>(len)});
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

} // namespace

std::vector<unsigned char> with_exif_orientation(const std::vector<unsigned char>& jpeg,
                                                 int orientation) {
    // The offset 8 counts from 'M', 'M', not from the start of the segment. The orientation is a
    // two-byte value at the front of a four-byte field, so two zeros follow it; it is cut to one
    // byte and not checked against 1..8.
    std::vector<unsigned char> p = {'E',  'x',
                                    'i',  'f',
                                    0,    0,
                                    'M',  'M',
                                    0,    0x2A,
                                    0,    0,
                                    0,    8, // big-endian TIFF, IFD at 8
                                    0,    1, // one entry
                                    0x01, 0x12,
                                    0,    3,
                                    0,    0,
                                    0,    1, // Orientation, SHORT, 1
                                    0,    static_cast<unsigned char>(orientation),
                                    0,    0,
                                    0,    0,
                                    0,    0}; // no next IFD
    return insert_after_soi(jpeg, 0xE1, p);
}

std::vector<unsigned char> with_decoy_frame(const std::vector<unsigned char>& jpeg, int width,
                                            int height) {
    std::vector<unsigned char> p = {'d',
                                    'e',
                                    'c',
                                    'o',
                                    'y',
                                    0,
                                    0xFF,
                                    0xC0,
                                    0,
                                    17,
                                    8,
                                    static_cast<unsigned char>(height >> 8),
                                    static_cast<unsigned char>(height),
                                    static_cast<unsigned char>(width >> 8),
                                    static_cast<unsigned char>(width),
                                    3};
    // Nine filler bytes stand for three components of three bytes each, completing the declared
    // length: 8 + 3 x 3 = 17. The decoy comes before the real frame header, so a plain search for
    // FF C0 meets it first.
    p.resize(p.size() + 9, 0x11);
    return insert_after_soi(jpeg, 0xE2, p);
}

double psnr(const cv::Mat& a, const cv::Mat& b) {
    return cv::PSNR(a, b);
}

// The whole picture is squeezed into the square without cropping, so the proportions of a picture
// that is not square change.
cv::Mat area_thumbnail(const cv::Mat& full, int side) {
    cv::Mat out;
    cv::resize(full, out, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    return out;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    // Size and type are compared first because cv::norm throws on matrices that differ in either;
    // a mismatch thus gives false.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace fixtures
