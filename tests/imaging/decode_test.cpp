/*
 * Tests decoding from the file read to the finished picture: files are written to a temporary
 * folder, or bytes encoded in memory, and the results compared with pictures made by plainer
 * means, such as a full decode shrunk by area. Pixels are compared exactly where the path loses
 * nothing and by PSNR where JPEG or a reduced decode changes them. Damaged input is mostly made by
 * cutting good encodings short. The tests of buffer reuse run their calls in a set order, since
 * each depends on the memory the one before it left.
 */
#include "imaging/decode.h"
#include "imaging/fixtures.h"
#include "imaging/jpeg.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

using namespace imaging;
using testing_support::TempDir;
namespace fs = std::filesystem;
using fixtures::area_thumbnail;
using fixtures::same_pixels;

namespace {

// The first n bytes, as a file broken off there would hold. n must not exceed v.size(), or the end
// iterator would lie past the data.
std::vector<unsigned char> cut(const std::vector<unsigned char>& v, size_t n) {
    return {v.begin(), v.begin() + static_cast<long>(n)};
}

} // namespace

TEST(ReadBytes, WholeFileAndFailures) {
    TempDir dir;
    std::vector<unsigned char> data(300000);
    // The product is cut to one byte, so i = 37 gives 259 and is stored as 3. As 7 is odd, each
    // run of 256 bytes holds every byte value once, zero included.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    fixtures::write_bytes(dir / "f.bin", data);
    EXPECT_EQ(read_bytes((dir / "f.bin").string()), data);

    // A folder with a picture's name: the reason must come from what the path is, not from its
    // extension.
    fs::create_directory(dir / "x.jpg");
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    const std::pair<std::string, const char*> bad[] = {
        {(dir / "missing.jpg").string(), "No such file"},
        {(dir / "x.jpg").string(), "folder"},
        {(dir / "pipe.jpg").string(), "not a regular file"}, // must not wait for a writer
    };
    for (const auto& [path, reason] : bad) {
        SCOPED_TRACE(path);
        try {
            read_bytes(path);
            ADD_FAILURE() << "no error";
        } catch (const base::Error& e) {
            // The decoding's own form of the one error shape, its parts kept apart.
            EXPECT_EQ(e.file(), path);
            EXPECT_EQ(e.action(), "cannot read");
            EXPECT_NE(e.reason().find(reason), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()), path + ": cannot read: " + e.reason());
        }
    }
}

TEST(ReadBytes, IntoReusesTheBuffer) {
    TempDir dir;
    fixtures::write_bytes(dir / "big", std::vector<unsigned char>(100000, 1));
    fixtures::write_bytes(dir / "small", std::vector<unsigned char>(10, 2));
    std::vector<unsigned char> buf;
    read_bytes_into((dir / "big").string(), buf);
    const unsigned char* p = buf.data();
    read_bytes_into((dir / "small").string(), buf);
    EXPECT_EQ(buf, std::vector<unsigned char>(10, 2));
    // Shrinking a vector from 100000 to 10 bytes keeps its storage, so the same address shows that
    // the buffer was filled in place. A new vector moved in would bring another address, as the
    // big one would still be allocated while it was made.
    EXPECT_EQ(buf.data(), p);
}

class DecodeFixtures : public ::testing::Test {
  protected:
    TempDir dir;
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

TEST_F(DecodeFixtures, GoodFilesDecodeToThreeChannelBgr) {
    cv::Mat photo = fixtures::photo_like(320, 240, 1);
    fixtures::write_png(dir / "photo.png", photo);
    fixtures::write_jpeg(dir / "photo.jpg", photo, 95);
    fixtures::write_jpeg(dir / "progressive.JPG", photo, 95, true);

    cv::Mat bgra(50, 40, CV_8UC4, cv::Scalar(10, 20, 30, 0)); // fully transparent
    fixtures::write_png(dir / "alpha.png", bgra);

    // Palette PNG: index 0 is pure red, index 1 pure blue (RGB in the file).
    std::vector<std::vector<uint8_t>> idx(6, std::vector<uint8_t>(8, 0));
    // Row 2, column 3: the one blue pixel, looked up again below as at(2, 3), which would miss it
    // if rows and columns were swapped.
    idx[2][3] = 1;
    fixtures::write_bytes(dir / "palette.png",
                          fixtures::palette_png(idx, {cv::Vec3b(255, 0, 0), cv::Vec3b(0, 0, 255)}));

    fixtures::write_png(dir / "tiny.png", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)));
    fixtures::write_jpeg(dir / "tiny.jpg", cv::Mat(1, 1, CV_8UC3, cv::Scalar(50, 100, 150)));
    fixtures::write_png(dir / "tall.png", cv::Mat(20000, 1, CV_8UC3, cv::Scalar(7, 8, 9)));

    struct Case {
        const char* name;
        int w, h;
    };
    for (const Case& c :
         {Case{"photo.png", 320, 240}, Case{"photo.jpg", 320, 240},
          Case{"progressive.JPG", 320, 240}, Case{"alpha.png", 40, 50}, Case{"palette.png", 8, 6},
          Case{"tiny.png", 1, 1}, Case{"tiny.jpg", 1, 1}, Case{"tall.png", 1, 20000}}) {
        SCOPED_TRACE(c.name);
        cv::Mat full = decode_full(path(c.name));
        EXPECT_EQ(full.type(), CV_8UC3);
        EXPECT_EQ(full.cols, c.w);
        EXPECT_EQ(full.rows, c.h);
        cv::Mat thumb = decode_thumbnail(path(c.name), 120);
        EXPECT_EQ(thumb.type(), CV_8UC3);
        EXPECT_EQ(thumb.cols, 120);
        EXPECT_EQ(thumb.rows, 120);
    }

    EXPECT_TRUE(same_pixels(decode_full(path("photo.png")), photo));
    EXPECT_GT(fixtures::psnr(decode_full(path("photo.jpg")), photo), 28);
    // Alpha is dropped and the colour kept, even where fully transparent.
    EXPECT_EQ(decode_full(path("alpha.png")).at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
    cv::Mat pal = decode_full(path("palette.png"));
    EXPECT_EQ(pal.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255)); // red, as BGR
    EXPECT_EQ(pal.at<cv::Vec3b>(2, 3), cv::Vec3b(255, 0, 0)); // blue, as BGR
    cv::Mat tiny = decode_thumbnail(path("tiny.png"), 120);
    EXPECT_EQ(tiny.at<cv::Vec3b>(119, 119), cv::Vec3b(1, 2, 3));
}

TEST_F(DecodeFixtures, BadFilesThrowErrorsThatNameFileAndReason) {
    cv::Mat photo = fixtures::photo_like(400, 300, 2);
    std::vector<unsigned char> jpeg = fixtures::encode(photo, ".jpg");

    fixtures::write_bytes(dir / "zero.jpg", {});
    fixtures::write_bytes(dir / "header-cut.jpg", cut(jpeg, 300));
    fixtures::write_bytes(dir / "scan-cut.jpg", cut(jpeg, jpeg.size() / 2));
    fixtures::write_bytes(dir / "almost.jpg", cut(jpeg, jpeg.size() - 2)); // only EOI missing
    testing_support::write_file(dir / "text.jpg", "these are not the pixels you are looking for\n");
    fs::create_directory(dir / "x.jpg");
    // The header claims 100000 x 100000, ten billion pixels, above OpenCV's default limit of 2^30.
    // The 2000000 x 1 below is far under that count but wider than the 1000000 libpng accepts by
    // default, so the two files meet different checks.
    fixtures::write_bytes(dir / "huge.png", fixtures::png_claiming(100000, 100000));
    fixtures::write_bytes(dir / "wide.png", fixtures::png_claiming(2000000, 1));
    std::vector<unsigned char> png = fixtures::encode(photo, ".png");
    fixtures::write_bytes(dir / "png-cut.png", cut(png, png.size() / 2));

    const std::pair<const char*, const char*> cases[] = {
        {"zero.jpg", "empty"},
        {"header-cut.jpg", "truncated"},
        {"scan-cut.jpg", "truncated"},
        {"almost.jpg", "truncated"},
        {"text.jpg", "not a readable image"},
        {"x.jpg", "folder"},
        {"huge.png", "too large"},
        {"wide.png", "not a readable image"}, // libpng refuses it before OpenCV's check
        {"png-cut.png", "truncated PNG"},
        {"missing.png", "No such file"},
    };
    for (const auto& [name, reason] : cases) {
        // Both entry points are tried on each file, since a thumbnail may come from a reduced
        // decode and must still report the same damage as a full one.
        for (bool thumbnail : {false, true}) {
            SCOPED_TRACE(std::string(name) + (thumbnail ? " thumbnail" : " full"));
            try {
                cv::Mat m = thumbnail ? decode_thumbnail(path(name), 120) : decode_full(path(name));
                ADD_FAILURE() << "decoded to " << m.cols << "x" << m.rows;
            } catch (const Error& e) {
                std::string what = e.what();
                EXPECT_NE(what.find(path(name)), std::string::npos) << what;
                EXPECT_NE(what.find(reason), std::string::npos) << what;
            }
        }
    }
}

TEST(CheckWhole, NamesCutOffJpegsAndPngsAndPassesWholeFiles) {
    cv::Mat photo = fixtures::photo_like(64, 48, 5);
    const std::vector<unsigned char> jpeg = fixtures::encode(photo, ".jpg");
    const std::vector<unsigned char> png = fixtures::encode(photo, ".png");
    auto with_trailer = [](std::vector<unsigned char> b) {
        const std::string t = "a trailer some cameras and editors append";
        b.insert(b.end(), t.begin(), t.end());
        return b;
    };
    const std::vector<unsigned char> text = {'h', 'i', '\n'};
    // A null reason means that no damage may be reported. The cut of 2 removes a JPEG's
    // end-of-image marker, and the cut of 12 a PNG's whole IEND chunk: 4 bytes of length, 4 of
    // type, 4 of checksum. The trailers show that the end marker need not be the last bytes.
    const std::pair<std::vector<unsigned char>, const char*> cases[] = {
        {jpeg, nullptr},
        {with_trailer(jpeg), nullptr},
        {cut(jpeg, jpeg.size() - 2), "truncated JPEG"},
        {cut(jpeg, jpeg.size() / 2), "truncated JPEG"},
        {png, nullptr},
        {with_trailer(png), nullptr},
        {cut(png, png.size() - 12), "truncated PNG"},
        {cut(png, png.size() / 2), "truncated PNG"},
        {{}, "empty"},
        {text, nullptr}, // not judged here: decoding tells
    };
    int i = 0;
    for (const auto& [bytes, reason] : cases) {
        SCOPED_TRACE(i++);
        const auto damage = check_whole(bytes);
        if (!reason) {
            EXPECT_FALSE(damage) << *damage;
        } else {
            ASSERT_TRUE(damage);
            EXPECT_NE(damage->find(reason), std::string::npos) << *damage;
        }
    }
}

// from is the first index at which the marker's FF may stand. With FF D9 11 22 and from 1 the FF
// lies at 0 and does not count; with 11 FF D9 and from 1 it lies at 1 and does. Data shorter than
// two bytes cannot hold the marker.
TEST(EndOfImage, FoundFromTheEndButOnlyPastWhereTheSearchStarts) {
    struct Case {
        std::vector<unsigned char> data;
        size_t from;
        bool want;
    };
    const std::vector<Case> cases = {
        {{0x11, 0xFF, 0xD9}, 0, true},
        {{0x11, 0xFF, 0xD9, 0x00, 0x00}, 0, true}, // a trailer after the image
        {{0xFF, 0xD9}, 0, true},
        {{0xFF, 0xD9, 0x11, 0x22}, 1, false}, // the marker starts before the search: not past it
        {{0x11, 0xFF, 0xD9}, 1, true},
        {{0x11, 0xFF, 0xD8, 0xD9}, 0, false},
        {{0xD9, 0xFF}, 0, false},
        {{0xFF}, 0, false},
        {{}, 0, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        // For the empty case data() may be null, so the size has to be looked at before a byte is
        // read.
        EXPECT_EQ(imaging::jpeg::has_end_of_image(c.data.data(), c.data.size(), c.from), c.want);
    }
}

TEST_F(DecodeFixtures, ThumbnailSideMustBePositive) {
    // A good file, so the throw can come from the side of 0 alone. It is std::invalid_argument,
    // for a wrong argument, and not the Error that a bad file gives.
    fixtures::write_png(dir / "a.png", cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(0)));
    EXPECT_THROW(decode_thumbnail(path("a.png"), 0), std::invalid_argument);
}

TEST_F(DecodeFixtures, PathsWithAwkwardCharacters) {
    const std::string name = "相片 [1] $x {y} \\ ; \" % 😀.jpg";
    fixtures::write_jpeg(dir / name, fixtures::photo_like(64, 48, 3));
    EXPECT_EQ(decode_full(path(name)).cols, 64);
    EXPECT_EQ(decode_thumbnail(path(name), 100).cols, 100);
}

TEST_F(DecodeFixtures, ReducedThumbnailIsCloseToAProperDownscale) {
    // Minimum PSNR against full decode + INTER_AREA. Where the reduced picture is only a little
    // larger than the thumbnail (500x490 decodes at 1/4 to 125x123) the last resize barely
    // filters and the match is weaker; the specified bilinear pipeline scores about 21 dB on the
    // larger two.
    struct Case {
        int w, h;
        double min_psnr;
    };
    for (const Case& c : {Case{2400, 1600, 35}, Case{1000, 3000, 34}, Case{500, 490, 27}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // Each round writes over the same p.jpg. Reduced by 8, 2400x1600 decodes to 300x200 and
        // 1000x3000 to 125x375, with both sides still at least 120, so the last resize has more
        // left to shrink in the first than in the second.
        fixtures::write_jpeg(dir / "p.jpg", fixtures::photo_like(c.w, c.h, c.w), 90);
        cv::Mat reference = area_thumbnail(decode_full(path("p.jpg")), 120);
        cv::Mat thumb = decode_thumbnail(path("p.jpg"), 120);
        EXPECT_GT(fixtures::psnr(thumb, reference), c.min_psnr);
    }
}

TEST_F(DecodeFixtures, NarrowJpegIsNotReducedBelowTheSide) {
    // Any reduction would make the 130-pixel side smaller than 120 and the result differ from a
    // full decode; the tall side would allow 1/8.
    fixtures::write_jpeg(dir / "narrow.jpg", fixtures::photo_like(130, 2000, 4), 90);
    // With no reduction both calls start from the same full-size pixels, so equality is exact and
    // no PSNR bound is needed. At 1/2 the 130-pixel side would already be down to 65.
    cv::Mat expected = area_thumbnail(decode_full(path("narrow.jpg")), 120);
    EXPECT_TRUE(same_pixels(decode_thumbnail(path("narrow.jpg"), 120), expected));
}

// What the thumbnail was shrunk from is handed out for measuring it (the sharpness of a burst's
// frames), never the thumbnail itself.
TEST_F(DecodeFixtures, ThumbnailHandsOutThePictureItWasShrunkFrom) {
    fixtures::write_jpeg(dir / "large.jpg", fixtures::photo_like(2000, 1500, 1), 90);
    fixtures::write_jpeg(dir / "cell.jpg", fixtures::photo_like(120, 120, 2), 90);
    fixtures::write_png(dir / "small.png", fixtures::photo_like(300, 200, 3));
    testing_support::copy_raw_fixture("Panasonic.rw2", dir / "photo.rw2");
    struct Case {
        const char* name;
        cv::Size decoded;
    };
    // 2000x1500 decodes at 1/8 to 250 by 187.5, rounded up to 188. The 120x120 JPEG already has
    // the thumbnail's size, so nothing is shrunk and decoded stays empty. The PNG is handed out at
    // its full 300x200.
    for (const Case& c : {Case{"large.jpg", {250, 188}}, Case{"cell.jpg", {0, 0}},
                          Case{"small.png", {300, 200}}, Case{"photo.rw2", {202, 135}}}) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes;
        cv::Mat decoded;
        const cv::Mat thumb = decode_thumbnail(path(c.name), 120, bytes, &decoded);
        EXPECT_EQ(decoded.size(), c.decoded);
        if (!decoded.empty()) {
            // Shrinking the picture handed out must give the very thumbnail returned, which ties
            // the two to the same decode.
            EXPECT_TRUE(same_pixels(thumb, area_thumbnail(decoded, 120)));
        }
    }
}

TEST_F(DecodeFixtures, ExifOrientationIsApplied) {
    cv::Mat photo = fixtures::photo_like(400, 200, 5);
    // The rectangle is 100 wide and 50 high. A quarter turn clockwise of the 400x200 photo puts it
    // at columns 150 to 199 and rows 0 to 99, so the point read below, row 10 and column 190, lies
    // well inside, away from edges that JPEG blurs.
    photo(cv::Rect(0, 0, 100, 50)).setTo(cv::Scalar(255, 255, 255)); // mark the top-left
    auto jpeg = fixtures::with_exif_orientation(fixtures::encode(photo, ".jpg"), 6);
    fixtures::write_bytes(dir / "turned.jpg", jpeg);

    cv::Mat full = decode_full(path("turned.jpg"));
    ASSERT_EQ(full.cols, 200);
    ASSERT_EQ(full.rows, 400);
    // Orientation 6: shown turned a quarter clockwise, so the mark is now top-right.
    EXPECT_GT(full.at<cv::Vec3b>(10, 190)[0], 240);
    cv::Mat turned;
    cv::rotate(photo, turned, cv::ROTATE_90_CLOCKWISE);
    cv::Mat thumb = decode_thumbnail(path("turned.jpg"), 120);
    EXPECT_GT(fixtures::psnr(thumb, area_thumbnail(turned, 120)), 30);
}

TEST(JpegInfo, ReadsTheFrameHeader) {
    cv::Mat photo = fixtures::photo_like(333, 222, 6);
    auto baseline = fixtures::encode(photo, ".jpg");
    auto progressive = fixtures::encode(photo, ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        int w, h;
        bool complete;
    };
    // The decoy puts frame-like bytes for 160x120 inside an APP segment; reading 333x222 all the
    // same needs the segments to be stepped over by their length, not searched for a marker. The
    // cut files still have their frame header, so the size is known while complete is false.
    const Case cases[] = {
        {"baseline", baseline, 333, 222, true},
        {"progressive", progressive, 333, 222, true},
        {"frame-like bytes inside an APP segment", fixtures::with_decoy_frame(baseline, 160, 120),
         333, 222, true},
        {"EXIF segment", fixtures::with_exif_orientation(baseline, 8), 333, 222, true},
        {"scan cut", cut(baseline, baseline.size() - 100), 333, 222, false},
        {"progressive cut", cut(progressive, progressive.size() * 2 / 3), 333, 222, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto info = jpeg_info(c.bytes);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->width, c.w);
        EXPECT_EQ(info->height, c.h);
        EXPECT_EQ(info->complete, c.complete);
    }
    EXPECT_FALSE(jpeg_info(fixtures::encode(photo, ".png")).has_value());
    // Start and end markers with no frame between them: the end is there, but no size can be
    // given.
    EXPECT_FALSE(jpeg_info({0xFF, 0xD8, 0xFF, 0xD9}).has_value());
    EXPECT_FALSE(jpeg_info({}).has_value());
}

TEST(ThumbnailReduction, LargestThatKeepsBothSides) {
    struct Case {
        int w, h, side, reduction;
    };
    // A side of n pixels decodes at 1/r to ceil(n / r), and the shorter side decides: 477 / 4 =
    // 119.25 gives 120 and is enough, 476 / 4 = 119 is not, so 476 falls back to 2. In the last
    // case a side of 1 would allow far more than 8, yet 8 is the answer.
    const Case cases[] = {
        {6000, 4000, 120, 8}, {4000, 3000, 100, 8}, {130, 2000, 120, 1},
        {2000, 130, 120, 1},  {953, 2000, 120, 8}, // ceil(953 / 8) = 120
        {952, 2000, 120, 4},                       // ceil(952 / 8) = 119
        {477, 477, 120, 4},   {476, 476, 120, 2},   {239, 239, 120, 2},
        {238, 238, 120, 1},   {1, 1, 120, 1},       {960, 960, 1, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(thumbnail_reduction(c.w, c.h, c.side), c.reduction);
        EXPECT_EQ(thumbnail_reduction(c.h, c.w, c.side), c.reduction);
    }
}

TEST(ThumbnailReduction, LibjpegRoundsReducedSidesUp) {
    // The rule above relies on this: a 953-pixel side decodes at 1/8 to 120, not 119.
    auto jpeg = fixtures::encode(fixtures::photo_like(953, 130, 7), ".jpg");
    cv::Mat m = cv::imdecode(jpeg, cv::IMREAD_REDUCED_COLOR_8);
    EXPECT_EQ(m.cols, 120);
    EXPECT_EQ(m.rows, 17);
}

TEST_F(DecodeFixtures, DecodeIntoReusesPixelsButNeverAnotherPicture) {
    // Over 1 MiB of pixels: smaller buffers are left to malloc.
    cv::Mat a = fixtures::photo_like(800, 500, 8);
    cv::Mat b = fixtures::photo_like(800, 500, 9);
    fixtures::write_png(dir / "a.png", a);
    fixtures::write_png(dir / "b.png", b);
    fixtures::write_png(dir / "other-size.png", fixtures::photo_like(30, 20, 10));

    cv::Mat dst;
    std::vector<unsigned char> bytes;
    decode_full_into(path("a.png"), dst, bytes);
    ASSERT_TRUE(same_pixels(dst, a));
    const uchar* pixels = dst.data;
    decode_full_into(path("b.png"), dst, bytes);
    EXPECT_TRUE(same_pixels(dst, b));
    EXPECT_EQ(dst.data, pixels) << "same size should reuse the buffer";
    EXPECT_EQ(dst.allocator, reusing_allocator());

    // A cv::Mat copy shares the pixels and raises their reference count. The decode below must
    // notice the second owner and take other memory, or shown would change under its holder.
    cv::Mat shown = dst; // the viewer still shows this picture
    decode_full_into(path("a.png"), dst, bytes);
    EXPECT_TRUE(same_pixels(dst, a));
    EXPECT_TRUE(same_pixels(shown, b)) << "a shared buffer was overwritten";

    decode_full_into(path("other-size.png"), dst, bytes);
    EXPECT_EQ(dst.cols, 30);

    fixtures::write_bytes(dir / "bad.jpg", {0xFF, 0xD8, 0xFF, 0x00});
    EXPECT_THROW(decode_full_into(path("bad.jpg"), dst, bytes), Error);
    // After a failure dst is empty, so the picture decoded before cannot be mistaken for the file
    // that failed.
    EXPECT_TRUE(dst.empty());
    EXPECT_THROW(decode_full_into(path("missing.jpg"), dst, bytes), Error);
}

// Album copies made one after another on a thread reuse its picture and output memory: each
// has the bytes of a copy made alone, whatever came before it (a larger or smaller photo, one
// turned upright, a PNG, a file that failed).
TEST(JpegCopies, CopiesInTurnInOneThreadsMemoryHaveTheBytesOfCopiesMadeAlone) {
    const cv::Mat photo = fixtures::photo_like(1200, 800, 3);
    const auto jpeg = fixtures::encode(photo, ".jpg");
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    // The order is the test: a smaller photo follows a larger one and could pick up its leftovers,
    // the upright one swaps the sides, the grey one is encoded from a single channel, and a larger
    // photo comes right after the damaged one. The first photo returns at the end, when the
    // buffers have been through the rest.
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
    } photos[] = {
        {"a photo", jpeg},
        {"the same again", jpeg},
        {"a smaller one", fixtures::encode(fixtures::photo_like(640, 480, 4), ".jpg")},
        {"one taken upright", fixtures::with_exif_orientation(jpeg, 6)},
        {"a PNG", fixtures::encode(fixtures::photo_like(300, 200, 5), ".png")},
        {"a grey one", fixtures::encode(grey, ".jpg")},
        {"a damaged one", std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + 2000)},
        {"a larger one", fixtures::encode(fixtures::photo_like(1600, 1200, 7), ".jpg")},
        {"the first again", jpeg},
    };
    // Made once outside the loop, so each copy starts with what the earlier ones left in it.
    CopyBuffers buffers;
    for (const auto& p : photos) {
        SCOPED_TRACE(p.what);
        // New vectors each round: where both copies throw, both stay empty and compare equal.
        std::vector<unsigned char> alone, in_turn;
        bool failed_alone = false, failed_in_turn = false;
        try {
            alone = jpeg_copy(p.bytes.data(), p.bytes.size(), 75);
        } catch (const Error&) {
            failed_alone = true;
        }
        try {
            in_turn = jpeg_copy(p.bytes.data(), p.bytes.size(), 75, buffers);
        } catch (const Error&) {
            failed_in_turn = true;
        }
        EXPECT_EQ(failed_in_turn, failed_alone);
        EXPECT_TRUE(in_turn == alone);
    }
}
