// Our JPEG and PNG codecs against OpenCV's image codecs, which run on the same libjpeg and
// libpng: every picture must come out pixel for pixel (and every JPEG byte for byte) as OpenCV
// makes it, including the EXIF orientation of well-formed and damaged EXIF blocks.
#include "imaging/decode.h"
#include "imaging/fixtures.h"
#include "imaging/jpeg.h"
#include "imaging/opencv_codecs.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <jpeglib.h>
#include <png.h>

using namespace imaging;

namespace {

using Bytes = std::vector<unsigned char>;

using fixtures::same_pixels;

// OpenCV's decoder gives the reference: IMREAD_COLOR yields 8-bit BGR without alpha and turned by
// the EXIF orientation, so decode_picture has to do the same conversions. A failed ASSERT leaves
// just this helper, and the caller's loop goes on with its next case.
void expect_as_opencv(const Bytes& bytes, const std::string& what) {
    SCOPED_TRACE(what);
    cv::Mat theirs = cv::imdecode(bytes, cv::IMREAD_COLOR);
    ASSERT_FALSE(theirs.empty());
    cv::Mat ours = decode_picture(bytes.data(), bytes.size());
    EXPECT_TRUE(same_pixels(ours, theirs))
        << ours.cols << "x" << ours.rows << " vs " << theirs.cols << "x" << theirs.rows;
}

// A PNG written by libpng itself, for the kinds OpenCV cannot write. `rows` hold the samples
// as PNG stores them (16-bit samples big-endian).
Bytes png_of(int w, int h, int depth, int colour, bool interlaced, const std::vector<Bytes>& rows,
             const std::vector<png_color>& palette = {}, const Bytes& trns = {}) {
    Bytes out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    // libpng reports an error by jumping back to this point, so setjmp has to run before the first
    // call that can fail. The branch frees both structs, records the failure and returns an empty
    // picture.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    // libpng takes a plain function pointer, so the lambda captures nothing and reaches `out`
    // through the io pointer. Output arrives in pieces, and each is appended.
    png_set_write_fn(
        p, &out,
        [](png_structp q, png_bytep d, size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(q));
            o->insert(o->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(p, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, colour,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(p, info, palette.data(), static_cast<int>(palette.size()));
    // `trns` has two meanings. For a palette it holds one alpha per entry from entry 0, and later
    // entries stay opaque: {0, 128, 255} sets three of 16. For grey or RGB its first byte is the
    // sample value that counts as transparent, so {5} hides grey level 5.
    if (!trns.empty()) {
        if (colour == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(p, info, trns.data(), static_cast<int>(trns.size()), nullptr);
        } else {
            png_color_16 c{};
            c.gray = trns[0];
            c.red = trns[0];
            c.green = trns[0];
            c.blue = trns[0];
            png_set_tRNS(p, info, nullptr, 0, &c);
        }
    }
    // Writes the chunks that precede the pixels, so the palette and transparency must be set by
    // now.
    png_write_info(p, info);
    // libpng wants an array of non-const row pointers. They point into `rows`, which must outlive
    // the write. Rows are full width for interlaced pictures too, as png_write_image splits them
    // into the Adam7 passes itself.
    std::vector<png_bytep> ptrs;
    for (const auto& r : rows)
        ptrs.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(p, ptrs.data());
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

// Samples of a w x h picture with `channels` channels of `depth` bits, varied enough to show a
// wrong transform.
std::vector<Bytes> samples(int w, int h, int channels, int depth) {
    std::vector<Bytes> rows;
    // A row is packed to whole bytes, rounded up: 37 one-bit samples take 5 bytes and 37 four-bit
    // samples (148 bits) take 19. The spare bits at the end get pattern values as well.
    const int bits = w * channels * depth;
    for (int y = 0; y < h; ++y) {
        Bytes r(static_cast<size_t>((bits + 7) / 8));
        // Row 0 starts 13, 50, 87 and row 1 starts at 104, so neighbouring samples and rows
        // differ, and a shifted or swapped one changes the picture.
        for (size_t i = 0; i < r.size(); ++i)
            r[i] = static_cast<unsigned char>((i * 37 + static_cast<size_t>(y) * 91 + 13) & 0xFF);
        rows.push_back(r);
    }
    return rows;
}

// `i` counts bytes, not pixels, so the four inks of a pixel differ by steps of 5 and the next
// pixel is 20 further on, modulo 256.
Bytes cmyk_jpeg(int w, int h) {
    cv::Mat cmyk(h, w, CV_8UC4);
    for (int y = 0; y < h; ++y)
        for (size_t i = 0; i < static_cast<size_t>(w) * 4; ++i)
            cmyk.ptr(y)[i] =
                static_cast<unsigned char>((i * 5 + static_cast<size_t>(y) * 3) & 0xFF);
    return fixtures::jpeg_with_layout(cmyk, {.cmyk = true}, 75); // libjpeg's default quality
}

// An APP1 segment of "Exif\0\0" and `tiff`, inserted right after SOI.
Bytes with_app1(const Bytes& jpeg, const Bytes& payload) {
    // The payload goes in as given, so it can also be something other than EXIF. Since the segment
    // lands directly after the two SOI bytes, a second call puts its segment in front of the first
    // one's.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    // A JPEG segment length counts its own two bytes but not the marker. An EXIF block with one
    // entry is 6 + 26 = 32 bytes, giving 34, stored high byte first as 00 22.
    const size_t len = payload.size() + 2;
    out.insert(out.end(),
               {0xFF, 0xE1, static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)});
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// One directory entry, written by tiff() as 12 bytes in the order of these fields. Nothing is
// checked, so a test can state counts and offsets that lie.
struct Entry {
    uint16_t tag, type;
    uint32_t count, value; // value: a SHORT in the first two bytes, else a 32-bit offset
};

// A TIFF structure with one IFD of `entries` at offset 8, then `tail` bytes.
Bytes tiff(bool little, const std::vector<Entry>& entries, const Bytes& tail = {},
           const char* order = nullptr) {
    Bytes t;
    auto u16 = [&](uint32_t v) {
        if (little)
            t.insert(t.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
        else
            t.insert(t.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
    };
    auto u32 = [&](uint32_t v) {
        if (little) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    };
    // `order` replaces just the two letters of the byte-order mark; the numbers after it still
    // follow `little`. That is how a mark that is unknown or mixed gets a well-formed body.
    if (order)
        t.insert(t.end(), order, order + 2);
    else
        t.insert(t.end(), little ? "II" : "MM", (little ? "II" : "MM") + 2);
    u16(0x2A);
    // The mark, the magic number and this offset fill 8 bytes, so the directory follows at once.
    // Its count is at bytes 8 and 9 and the first entry at 10; the cases that damage single bytes
    // rely on this layout.
    u32(8);
    u16(static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        // A single SHORT sits in the first two bytes of the four-byte field. Big-endian 6 is 00 06
        // 00 00; written as a 32-bit number it would be 00 00 00 06 and read back as 0.
        if (e.type == 3 && e.count == 1) {
            u16(e.value);
            u16(0);
        } else {
            u32(e.value);
        }
    }
    // A zero offset to the next directory ends the chain.
    u32(0);
    t.insert(t.end(), tail.begin(), tail.end());
    return t;
}

// Offsets inside the TIFF structure count from its own first byte, so these six bytes in front do
// not shift them.
Bytes exif(const Bytes& t) {
    Bytes p = {'E', 'x', 'i', 'f', 0, 0};
    p.insert(p.end(), t.begin(), t.end());
    return p;
}

} // namespace

// 203 and 157 are both odd, so each reduction leaves a remainder and the rounding of sizes is
// tested too: libjpeg rounds up, giving 102 x 79 at 1/2 and 26 x 20 at 1/8.
TEST(Codecs, JpegDecodesAsOpenCvDoesAtEveryReduction) {
    const cv::Mat photo = fixtures::photo_like(203, 157, 11);
    cv::Mat grey;
    cv::extractChannel(photo, grey, 1);
    const std::pair<const char*, Bytes> files[] = {
        {"baseline", fixtures::encode(photo, ".jpg", {cv::IMWRITE_JPEG_QUALITY, 90})},
        {"progressive", fixtures::encode(photo, ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"restart intervals", fixtures::encode(photo, ".jpg", {cv::IMWRITE_JPEG_RST_INTERVAL, 3})},
        {"grey", fixtures::encode(grey, ".jpg")},
        {"cmyk", cmyk_jpeg(90, 70)},
    };
    const std::pair<int, int> reductions[] = {{1, cv::IMREAD_COLOR},
                                              {2, cv::IMREAD_REDUCED_COLOR_2},
                                              {4, cv::IMREAD_REDUCED_COLOR_4},
                                              {8, cv::IMREAD_REDUCED_COLOR_8}};
    for (const auto& [what, bytes] : files) {
        expect_as_opencv(bytes, what);
        for (const auto& [r, flag] : reductions) {
            SCOPED_TRACE(std::string(what) + " at 1/" + std::to_string(r));
            cv::Mat ours;
            // This calls the JPEG codec directly, while expect_as_opencv went through
            // decode_picture. The fixtures are given no EXIF block, so orientation plays no part
            // in the comparison.
            jpeg::decode(bytes.data(), bytes.size(), r, ours);
            EXPECT_TRUE(same_pixels(ours, cv::imdecode(bytes, flag)));
            // The header must report the size after the reduction, so that it agrees with the
            // picture decoded at the same `r`.
            const auto h = jpeg::header(bytes.data(), bytes.size(), r);
            EXPECT_EQ(h.width, ours.cols);
            EXPECT_EQ(h.height, ours.rows);
        }
    }
}

TEST(Codecs, PngDecodesAsOpenCvDoesForEveryKind) {
    // 37 is not a multiple of 8, so rows of 1-bit and 4-bit samples end inside a byte, and neither
    // side fills whole 8 x 8 Adam7 blocks.
    const int w = 37, h = 23;
    std::vector<png_color> palette;
    // Sixteen entries cover each value a 4-bit index can take. Red and blue differ in all but
    // entry 0 (entry 15 is 240, 240, 105), so swapping them would show.
    for (int i = 0; i < 16; ++i)
        palette.push_back(png_color{static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i),
                                    static_cast<png_byte>(i * 7)});
    std::vector<Bytes> index = samples(w, h, 1, 4);
    const std::pair<const char*, Bytes> files[] = {
        {"rgb", fixtures::encode(fixtures::photo_like(w, h, 3), ".png")},
        {"rgb 16", png_of(w, h, 16, PNG_COLOR_TYPE_RGB, false, samples(w, h, 3, 16))},
        {"rgba", png_of(w, h, 8, PNG_COLOR_TYPE_RGBA, false, samples(w, h, 4, 8))},
        {"rgba 16", png_of(w, h, 16, PNG_COLOR_TYPE_RGBA, false, samples(w, h, 4, 16))},
        {"grey 1", png_of(w, h, 1, PNG_COLOR_TYPE_GRAY, false, samples(w, h, 1, 1))},
        {"grey 4 with tRNS",
         png_of(w, h, 4, PNG_COLOR_TYPE_GRAY, false, samples(w, h, 1, 4), {}, {5})},
        {"grey 16", png_of(w, h, 16, PNG_COLOR_TYPE_GRAY, false, samples(w, h, 1, 16))},
        {"grey alpha", png_of(w, h, 8, PNG_COLOR_TYPE_GRAY_ALPHA, false, samples(w, h, 2, 8))},
        {"palette 4 with tRNS",
         png_of(w, h, 4, PNG_COLOR_TYPE_PALETTE, false, index, palette, {0, 128, 255})},
        {"interlaced rgb", png_of(w, h, 8, PNG_COLOR_TYPE_RGB, true, samples(w, h, 3, 8))},
        {"interlaced palette", png_of(w, h, 4, PNG_COLOR_TYPE_PALETTE, true, index, palette)},
    };
    for (const auto& [what, bytes] : files)
        expect_as_opencv(bytes, what);
}

TEST(Codecs, ExifOrientationAsOpenCvReadsIt) {
    // Tall and narrow, with a mark, so that every turn and flip shows.
    cv::Mat photo = fixtures::photo_like(96, 64, 12);
    // The picture is 96 wide and 64 high. Orientations 5 to 8 exchange the sides, and the white
    // block in the top left corner shows where that corner went.
    photo(cv::Rect(0, 0, 20, 10)).setTo(cv::Scalar(255, 255, 255));
    const Bytes jpeg = fixtures::encode(photo, ".jpg");
    const Entry make_ok{0x010F, 2, 4, 0};               // inline text
    const Entry make_outside{0x010F, 2, 40, 5000};      // text past the end: the walk stops
    const Entry xres_outside{0x011A, 5, 1, 0xFFFFFFF0}; // rational past the end (and wrapping)
    auto orient = [](uint32_t v) { return Entry{0x0112, 3, 1, v}; };

    std::vector<std::pair<std::string, Bytes>> cases;
    // 1 to 8 are the defined orientations; 0 and 9 test the values just outside them.
    for (uint32_t v = 0; v <= 9; ++v) {
        cases.push_back({"big-endian " + std::to_string(v), exif(tiff(false, {orient(v)}))});
        cases.push_back({"little-endian " + std::to_string(v), exif(tiff(true, {orient(v)}))});
    }
    cases.push_back({"text entry before", exif(tiff(false, {make_ok, orient(6)}))});
    cases.push_back({"bad text entry before", exif(tiff(false, {make_outside, orient(6)}))});
    cases.push_back({"bad text entry after", exif(tiff(false, {orient(6), make_outside}))});
    cases.push_back({"bad rational before", exif(tiff(true, {xres_outside, orient(8)}))});
    cases.push_back({"two orientations", exif(tiff(false, {orient(3), orient(6)}))});
    cases.push_back({"unknown byte order", exif(tiff(false, {orient(6)}, {}, "XX"))});
    cases.push_back({"mixed byte order", exif(tiff(false, {orient(6)}, {}, "IM"))});
    // The TIFF part stays well formed with orientation 5 and just the six identifying bytes
    // change, so the result shows whether they matter.
    cases.push_back({"no Exif header check", [&] {
                         Bytes b = exif(tiff(false, {orient(5)}));
                         std::copy_n("XMP!\0\0", 6, b.begin());
                         return b;
                     }()});
    cases.push_back({"more entries than bytes", [&] {
                         Bytes t = tiff(false, {orient(7)});
                         // Low byte of the big-endian count: 200 entries would need 2400 bytes,
                         // but 16 follow.
                         t[9] = 200; // entry count
                         return exif(t);
                     }()});
    cases.push_back({"cut inside the value", [&] {
                         Bytes t = exif(tiff(false, {orient(6)}));
                         // Keeps the EXIF prefix, the TIFF header, the count and 9 of the entry's
                         // 12 bytes. The value starts at byte 8 of the entry, so its high byte 00
                         // remains and the 6 is cut off.
                         t.resize(6 + 8 + 2 + 9);
                         return t;
                     }()});
    cases.push_back({"too short for the header", Bytes{'E', 'x', 'i', 'f', 0}});
    cases.push_back({"IFD offset past the end", [&] {
                         Bytes t = tiff(false, {orient(6)});
                         // Low byte of the big-endian directory offset, which turns 8 into 240 in
                         // a block of 26 bytes.
                         t[7] = 0xF0;
                         return exif(t);
                     }()});
    // The JPEG data is the same in each case, so a mismatch comes from how the APP1 payload was
    // read.
    for (const auto& [what, payload] : cases)
        expect_as_opencv(with_app1(jpeg, payload), what);

    // Only the first APP1 counts, whatever it holds.
    Bytes xmp_then_exif = with_app1(with_app1(jpeg, exif(tiff(false, {orient(6)}))),
                                    Bytes{'h', 't', 't', 'p', ':', '/', '/', 'n', 's'});
    expect_as_opencv(xmp_then_exif, "XMP before EXIF");
    // The second segment says 6, yet 0 is expected, because the first APP1 holds no orientation.
    EXPECT_EQ(jpeg::orientation(xmp_then_exif.data(), xmp_then_exif.size()), 0);

    // PNG: an eXIf chunk before the pixels.
    Bytes png = fixtures::encode(photo, ".png");
    const Bytes chunk = fixtures::png_chunk("eXIf", tiff(true, {orient(6)}));
    // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, CRC 4), so 33
    // is just behind IHDR, which must stay first. An eXIf chunk holds the bare TIFF structure,
    // hence no exif() around it.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    expect_as_opencv(png, "PNG eXIf");
    // Agreement with OpenCV would also hold if both ignored the chunk. Orientation 6 is a quarter
    // turn, so a width of 64 instead of 96 proves it was applied.
    EXPECT_EQ(decode_picture(png.data(), png.size()).cols, 64);
}

TEST(Codecs, JpegEncodesByteForByteAsOpenCv) {
    const cv::Mat photo = fixtures::photo_like(131, 77, 13);
    cv::Mat grey;
    cv::extractChannel(photo, grey, 0);
    // The cast gives both list elements one type: `photo` is const and `grey` is not, and a braced
    // list of mixed pointer types would not compile.
    for (const cv::Mat* m : {&photo, static_cast<const cv::Mat*>(&grey)})
        for (int q : {75, 95}) {
            SCOPED_TRACE(std::to_string(m->channels()) + " channels, quality " + std::to_string(q));
            EXPECT_EQ(jpeg::encode(*m, q),
                      fixtures::encode(*m, ".jpg", {cv::IMWRITE_JPEG_QUALITY, q}));
        }
}

TEST(Codecs, RareFormatsGoToOpenCvsCodecs) {
    // A BMP named like a photo is accepted by the import and the export.
    const cv::Mat photo = fixtures::photo_like(30, 20, 14);
    const Bytes bmp = fixtures::encode(photo, ".bmp");
    // BMP is lossless, so the original photo itself can serve as the reference.
    EXPECT_TRUE(same_pixels(decode_picture(bmp.data(), bmp.size()), photo));
    // Asked after the BMP decode, which needs these codecs.
    EXPECT_TRUE(opencv_codecs::loaded());
    cv::Mat rgba(5, 6, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    const Bytes tiff_bytes = fixtures::encode(rgba, ".tiff");
    // The unchanged mode has to keep the fourth channel, which a colour decode would drop. The
    // check below covers the type, not the values.
    cv::Mat kept =
        opencv_codecs::decode(tiff_bytes.data(), tiff_bytes.size(), opencv_codecs::Mode::unchanged);
    EXPECT_EQ(kept.type(), CV_8UC4);
    const Bytes text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    // Unreadable input must end in an Error with this wording; an exception of an unrelated type
    // would pass the handler and fail the test.
    try {
        decode_picture(text.data(), text.size());
        ADD_FAILURE() << "text decoded";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("not a readable image"), std::string::npos);
    }
}
