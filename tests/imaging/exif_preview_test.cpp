// Embedded EXIF previews: found in the head of the file only, used only where they show the same
// picture, turned as the full decode turns the photo, and safe against lying or cut-off blocks.
#include "imaging/decode.h"
#include "imaging/exif_preview.h"
#include "imaging/fixtures.h"
#include "imaging/thumbnail_pool.h"
#include "support/exif_app1.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <random>

using namespace imaging;
using fixtures::same_pixels;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// The side used for every thumbnail in these tests; results can be compared pixel by pixel only if
// both were made with the same side.
constexpr int kSide = 120;

// A photo with a bright block near one corner, so every turn and flip shows in the pixels.
cv::Mat marked_photo(int w, int h, int seed) {
    cv::Mat m = fixtures::photo_like(w, h, seed);
    // For 640x480 the block starts at (64, 48) and measures 160x160, well away from the centre, so
    // none of the eight orientations maps it onto itself.
    m(cv::Rect(w / 10, h / 10, w / 4, h / 3)).setTo(cv::Scalar(250, 250, 250));
    return m;
}

// The photo and the previewed picture are separate arguments so that a test can embed a preview of
// something else, and `block` lets it write false values into the EXIF block.
std::vector<unsigned char> photo_with_preview(const cv::Mat& photo, const cv::Mat& previewed,
                                              exif_app1::Block block = {}) {
    return exif_app1::with_preview(fixtures::encode(photo, ".jpg", {cv::IMWRITE_JPEG_QUALITY, 90}),
                                   exif_app1::camera_preview(previewed), block);
}

// `preview` reports whether the thumbnail came from the embedded preview. Tests that check it
// first set it to the opposite of what they expect, so a call that leaves it untouched fails.
cv::Mat made(const std::string& path, bool& preview) {
    std::vector<unsigned char> bytes;
    return make_thumbnail(path, kSide, true, preview, bytes);
}

class PreviewTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Returns the path as a string, ready for the decode functions, so a file can be written and
    // decoded in one expression.
    std::string write(const std::string& name, const std::vector<unsigned char>& bytes) {
        auto p = dir / name;
        fixtures::write_bytes(p, bytes);
        return p.string();
    }
};

} // namespace

TEST_F(PreviewTest, EveryOrientationIsTurnedAsTheFullDecodeTurnsThePhoto) {
    const cv::Mat photo = marked_photo(640, 480, 3);
    // Nine entries so that the EXIF orientation, 1 to 8, is the index itself; entry 0 stays empty.
    std::vector<cv::Mat> exact(9);
    for (int o = 1; o <= 8; ++o)
        exact[o] = decode_thumbnail(
            write("o" + std::to_string(o) + ".jpg", photo_with_preview(photo, photo, {o})), kSide);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        bool preview = false;
        cv::Mat got = made((dir / ("o" + std::to_string(o) + ".jpg")).string(), preview);
        ASSERT_TRUE(preview);
        const double right = fixtures::psnr(got, exact[o]);
        // The bound is modest because the preview has far fewer pixels than the photo and is
        // compressed a second time.
        EXPECT_GT(right, 24);
        // The right orientation must also beat each wrong one by 6 dB, which is about a quarter of
        // the squared error. Orientations whose exact thumbnails have the same pixels are left
        // out, as no gap can exist between them.
        for (int other = 1; other <= 8; ++other)
            if (other != o && !same_pixels(exact[other], exact[o])) {
                EXPECT_LT(fixtures::psnr(got, exact[other]), right - 6) << "like " << other;
            }
    }
}

TEST_F(PreviewTest, LetterboxedPreviewLosesItsBandsAndShowsThePhoto) {
    const cv::Mat photo = marked_photo(600, 400, 5); // 3:2 in a 160 x 120 frame
    auto path = write("wide.jpg", photo_with_preview(photo, photo));
    auto embedded = read_embedded_preview(path);
    ASSERT_TRUE(embedded);
    // These are the photo's own sides, not the preview's 160x120; they tell which shape the
    // preview should show.
    EXPECT_EQ(embedded->width, 600);
    EXPECT_EQ(embedded->height, 400);
    // At 160 wide a 3:2 picture is 160 * 400 / 600 = 106.7 high, which leaves bands of about 6.7
    // rows above and below. Rounding and JPEG blur at the band edge explain the tolerance of 1.
    const cv::Rect inner = without_bands(decode_stored(embedded->jpeg, "preview"));
    EXPECT_EQ(inner.width, 160);
    EXPECT_NEAR(inner.height, 107, 1);
    EXPECT_NEAR(inner.y, 6, 1);

    bool preview = false;
    cv::Mat got = made(path, preview);
    EXPECT_TRUE(preview);
    EXPECT_GT(fixtures::psnr(got, decode_thumbnail(path, kSide)), 24);
    // Band rows left in would darken the top and bottom edge.
    EXPECT_GT(cv::mean(got.row(0))[0], 40);
    EXPECT_GT(cv::mean(got.row(kSide - 1))[0], 40);
}

TEST_F(PreviewTest, ACroppedPhotoWhosePreviewShowsTheWholeFrameIsDecodedExactly) {
    const cv::Mat original = marked_photo(640, 480, 7);
    // Keeps rows 60 to 419, so the photo is 640x360 while its preview still shows all 480 rows.
    const cv::Mat cropped = original(cv::Rect(0, 60, 640, 360)).clone(); // 16:9 of the 4:3
    auto path = write("cropped.jpg", photo_with_preview(cropped, original));
    ASSERT_TRUE(read_embedded_preview(path)); // the preview is there ...
    bool preview = true;
    cv::Mat got = made(path, preview);
    EXPECT_FALSE(preview); // ... but shows another picture
    EXPECT_TRUE(same_pixels(got, decode_thumbnail(path, kSide)));
}

TEST_F(PreviewTest, LyingOrCutOffBlocksGiveTheExactCellOrTheUsualError) {
    const cv::Mat photo = marked_photo(320, 240, 9);
    const auto good = photo_with_preview(photo, photo);
    // The APP1 marker follows the two-byte start marker, so its big-endian length is in bytes 4
    // and 5 and counts itself. Bytes 0x12 0x34 give 4660, and the block ends at 4664.
    const size_t app1_end = 4 + ((size_t{good[4]} << 8) | good[5]);
    struct Case {
        std::string name;
        std::vector<unsigned char> bytes;
        bool decodes; // whether today's decode takes the file at all
    };
    // n must stay within the size, because resize would otherwise pad the copy with zeros instead
    // of cutting it.
    auto cut = [](std::vector<unsigned char> v, size_t n) {
        v.resize(n);
        return v;
    };
    // The first three files keep an intact photo and lie only about the preview, so they must
    // still give the exact thumbnail. 4000000000 fits an unsigned 32-bit field but lies far beyond
    // the file. The cut files have no whole photo left and must fail.
    std::vector<Case> cases = {
        {"preview past the end of the file", photo_with_preview(photo, photo, {1, 0, 50'000'000}),
         true},
        {"preview offset past the end of the file",
         photo_with_preview(photo, photo, {1, 4'000'000'000u, 0}), true},
        {"preview reaching just past its block", photo_with_preview(photo, photo, {1, 0, 60'000}),
         true},
        {"file cut inside the block", cut(good, app1_end - 100), false},
        {"file cut inside the block's directories", cut(good, 30), false},
        {"photo cut after the block", cut(good, good.size() - 5000), false},
    };
    // Cut right after the frame header or a little into the scan: the end of the file is then
    // close to the preview's own end-of-image marker, which must not pass for the photo's.
    size_t more = 0;
    // Parses the undamaged file to learn where the photo's frame header ends; the two cuts below
    // are measured from there.
    const auto parsed = parse_embedded_preview(good.data(), good.size(), good.size(), more);
    ASSERT_TRUE(parsed);
    cases.push_back(
        {"photo cut right after its frame header", cut(good, parsed->header_end), false});
    cases.push_back(
        {"photo cut soon after its frame header", cut(good, parsed->header_end + 300), false});
    // A block whose own length says it ends before its directories do.
    auto short_block = good;
    // A length of 30 makes the block end at byte 34, in the middle of its directories, so whatever
    // follows is no longer where a marker is expected.
    short_block[4] = 0;
    short_block[5] = 30;
    cases.push_back({"block shorter than its directories", short_block, false});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = write("case.jpg", c.bytes);
        EXPECT_FALSE(read_embedded_preview(path));
        bool preview = true;
        if (c.decodes) {
            cv::Mat got = made(path, preview);
            EXPECT_FALSE(preview);
            EXPECT_TRUE(same_pixels(got, decode_thumbnail(path, kSide)));
        } else {
            // With the preview refused, the thumbnail goes through the normal decode and must fail
            // with the same type of error.
            EXPECT_THROW(made(path, preview), Error);
            EXPECT_THROW(decode_thumbnail(path, kSide), Error);
        }
    }
}

TEST_F(PreviewTest, EveryCutAndDamageOfTheHeadIsReadSafely) {
    // Heads of exactly the given size on the heap, so a read past them is caught by the
    // sanitizer build.
    const cv::Mat photo = marked_photo(320, 240, 11);
    const auto good = photo_with_preview(photo, photo, {6});
    // The head runs to the end of the APP1 block plus 700 bytes, so the cuts also fall in the
    // photo's own headers. The minimum keeps it inside the file.
    const size_t head = std::min(good.size(), size_t{4} + ((size_t{good[4]} << 8) | good[5]) + 700);
    // Starts at 0, where data() of an empty vector may be null.
    for (size_t n = 0; n <= head; ++n) {
        std::vector<unsigned char> part(good.begin(), good.begin() + static_cast<long>(n));
        size_t more = 0;
        auto p = parse_embedded_preview(part.data(), part.size(), part.size(), more);
        // The size is passed both as the bytes at hand and as the length of the file, so there is
        // nothing further to ask for.
        EXPECT_EQ(more, 0u);
        // A cut may hide the preview, but one that is found must carry the orientation that was
        // written, not a default.
        if (p) {
            EXPECT_EQ(p->orientation, 6);
        }
    }
    // A fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 rng(1);
    // Each round overwrites up to four bytes among the first 200, where the block's header and
    // directories begin. Finding no preview is a valid outcome; crashing or throwing is not.
    for (int round = 0; round < 3000; ++round) {
        std::vector<unsigned char> part(good.begin(), good.begin() + static_cast<long>(head));
        for (int k = 0; k < 4; ++k)
            part[rng() % 200] = static_cast<unsigned char>(rng());
        size_t more = 0;
        auto p = parse_embedded_preview(part.data(), part.size(), part.size(), more);
        if (p) {
            EXPECT_LE(p->jpeg.size(), part.size());
            preview_thumbnail(*p, kSide); // decodes whatever the damage left, or refuses
        }
    }
}

TEST_F(PreviewTest, OnlyTheHeadOfALargePhotoIsRead) {
    const cv::Mat photo = marked_photo(2400, 1600, 13);
    auto path = write("large.jpg", photo_with_preview(photo, photo));
    const auto size = fs::file_size(path);
    ASSERT_GT(size, 1'000'000u);
    // The counter keeps running, so only the difference counts, and nothing else may read between
    // the two calls.
    const long long before = fixtures::bytes_read();
    auto embedded = read_embedded_preview(path);
    const long long read = fixtures::bytes_read() - before;
    ASSERT_TRUE(embedded);
    // A JPEG segment holds at most 65535 bytes, so the block and the start of the photo fit in 128
    // KiB, while reading the whole file would exceed it many times over.
    EXPECT_LT(read, 128 * 1024);
}

TEST_F(PreviewTest, PoolUsesPreviewsOnlyWhereItMayAndCompactsOnItsWorkers) {
    const cv::Mat photo = marked_photo(640, 480, 15);
    const std::vector<std::string> paths = {
        write("a.jpg", photo_with_preview(photo, photo)),
        write("b.jpg", fixtures::encode(photo, ".jpg")),
        write("c.png", fixtures::encode(photo, ".png")),
    };
    ThumbnailPool pool(paths, kSide, 2, 0, {true, true});
    std::vector<bool> previews;
    // The expected flags are listed in path order, so next() must deliver a, b and c in that order
    // and return an empty result after the last one.
    while (auto r = pool.next()) {
        ASSERT_TRUE(r->error.empty()) << r->error;
        ASSERT_TRUE(r->compact);
        // With a compact form present the pixels are left out, so a result does not carry the
        // picture twice.
        EXPECT_TRUE(r->bgr.empty());
        previews.push_back(r->preview);
        bool preview = false;
        cv::Mat expected = made(r->path, preview);
        EXPECT_TRUE(same_pixels(expand(*r->compact), expected)) << r->path;
    }
    // The parentheses keep the commas of the braced list from splitting the macro's arguments.
    EXPECT_EQ(previews, (std::vector<bool>{true, false, false}));
}

TEST_F(PreviewTest, APreviewsCompactFormRendersTheSamePixelsAndRefusesDamage) {
    const cv::Mat photo = marked_photo(600, 400, 17);
    auto path = write("p.jpg", photo_with_preview(photo, photo, {8}));
    auto embedded = read_embedded_preview(path);
    ASSERT_TRUE(embedded);
    auto area = preview_area(*embedded);
    ASSERT_TRUE(area);
    auto data = compact_preview(*embedded, *area, kSide);
    // The pixels of a 120x120 thumbnail take 43200 bytes, so the compact form must need less than
    // a third of that.
    EXPECT_LT(data.size(), 12'000u);
    EXPECT_TRUE(same_pixels(expand(data), *preview_thumbnail(*embedded, kSide)));
    // The preview is 160 wide, and this area reaches from column 100 to 200. compact_preview only
    // records it; expand must notice when it decodes the JPEG.
    auto outside = compact_preview(*embedded, {100, 0, 100, 50}, kSide);
    EXPECT_THROW(expand(outside), Error);
    data.resize(data.size() / 2); // the JPEG cut short
    EXPECT_THROW(expand(data), Error);
}
