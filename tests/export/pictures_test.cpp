// The pictures the workbook embeds: upright whatever the photo's EXIF orientation, and, with
// small pictures, JPEGs of at most 320 pixels on the long side.
#include "export/fixtures.h"
#include "export/workbook.h"
#include "support/exif_app1.h"

#include "imaging/jpeg.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace fs = std::filesystem;
using namespace export_tests;
using exporting::Request;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

// A photo's content with an EXIF block stating `orientation`.
std::string with_orientation(const cv::Mat& img, int orientation, int quality = 90) {
    std::vector<uchar> plain, preview;
    cv::imencode(".jpg", img, plain, {cv::IMWRITE_JPEG_QUALITY, quality});
    cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(90)), preview);
    auto out = exif_app1::with_preview(plain, preview, {orientation});
    return std::string(out.begin(), out.end());
}

// The pixels as stored, whatever orientation the file states.
cv::Mat stored(const std::string& bytes) {
    std::vector<uchar> buf(bytes.begin(), bytes.end());
    return cv::imdecode(buf, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// The photo as a viewer shows it: its orientation applied.
cv::Mat upright(const std::string& bytes) {
    std::vector<uchar> buf(bytes.begin(), bytes.end());
    return cv::imdecode(buf, cv::IMREAD_COLOR);
}

int orientation_of(const std::string& bytes) {
    return imaging::jpeg::orientation(reinterpret_cast<const unsigned char*>(bytes.data()),
                                      bytes.size());
}

double psnr(const cv::Mat& a, const cv::Mat& b) {
    return cv::PSNR(a, b);
}

// A photograph-like picture: smooth shading under fine detail, so that a reduction and a
// re-encode behave as they do with camera photos.
cv::Mat photo_like(int width, int height, int seed) {
    cv::Mat img(height, width, CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat coarse;
    cv::resize(img(cv::Rect(0, 0, std::max(1, width / 64), std::max(1, height / 64))), coarse,
               img.size(), 0, 0, cv::INTER_CUBIC);
    cv::Mat fine(height, width, CV_8UC3);
    cv::RNG(seed).fill(fine, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(12));
    return coarse + fine;
}

class PicturesTest : public ::testing::Test {
  protected:
    Request request(const std::vector<std::string>& photos) {
        Request r;
        r.albums = {{"A", photos}};
        r.folder_path = dir.path().string();
        r.xlsx_path = (dir / "out.xlsx").string();
        return r;
    }
    TempDir dir;
};

TEST_F(PicturesTest, EveryEmbeddedPictureIsStoredUprightWithoutAnOrientationTag) {
    struct Case {
        const char* name;
        int width, height, orientation;
        long cx, cy; // drawn size, pixels
    };
    // 96 x 64 turns without loss; 90 x 60 (not whole 16-pixel groups) is decoded and encoded.
    const Case cases[] = {
        {"o1.jpg", 96, 64, 1, 80, 53},     {"o3.jpg", 96, 64, 3, 80, 53},
        {"o6.jpg", 96, 64, 6, 53, 80},     {"o8.jpg", 96, 64, 8, 53, 80},
        {"o6-odd.jpg", 90, 60, 6, 53, 80}, {"o3-odd.jpg", 90, 60, 3, 80, 53},
        {"o5.jpg", 90, 60, 5, 53, 80},
    };
    std::vector<std::string> paths, contents;
    for (const auto& c : cases) {
        contents.push_back(with_orientation(photo_like(c.width, c.height, 3), c.orientation));
        paths.push_back(put(dir.path(), c.name, contents.back()));
    }
    auto r = request(paths);
    exporting::write_selection(r);

    auto rb = read_workbook(r.xlsx_path);
    ASSERT_EQ(rb.pictures.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto& p = rb.pictures[i];
        EXPECT_EQ(p.format, "jpeg");
        const int o = orientation_of(p.bytes);
        EXPECT_TRUE(o == 0 || o == 1) << o;
        const cv::Mat want = upright(contents[i]);
        const cv::Mat got = stored(p.bytes);
        ASSERT_EQ(got.size(), want.size());
        // Turned without loss, or decoded and encoded at quality 92; the wrong way round would
        // not come near.
        EXPECT_GT(psnr(got, want), 32.0);
        EXPECT_EQ(p.cx, c.cx * 9525);
        EXPECT_EQ(p.cy, c.cy * 9525);
        if (c.orientation == 1) {
            EXPECT_EQ(p.bytes, contents[i]) << "an upright photo is embedded as it is";
        }
    }
}

TEST_F(PicturesTest, SmallPicturesAreUprightJpegsOfAtMost320PixelsAndAWorkbookOfAFewMegabytes) {
    // Forty different 6-megapixel photos, a few of them turned; and a photo small already,
    // a PNG, and one wider than high.
    std::vector<std::string> paths, contents;
    const cv::Mat base = photo_like(3000, 2000, 1);
    for (int i = 0; i < 40; ++i) {
        const int orientation = i % 10 == 3 ? 6 : i % 10 == 7 ? 3 : 1;
        // Each photo of its own: the same scene in another light.
        const cv::Mat img = base + cv::Scalar(i * 3, 60 - i, i * 2);
        contents.push_back(with_orientation(img, orientation, 92));
        paths.push_back(put(dir.path(), "IMG_" + std::to_string(i) + ".JPG", contents.back()));
    }
    const std::string tiny = encode(pattern(300, 200, 1), ".jpg");
    paths.push_back(put(dir.path(), "tiny.jpg", tiny));
    paths.push_back(put(dir.path(), "shot.png", encode(pattern(640, 480, 2), ".png")));
    paths.push_back(put(dir.path(), "pano.jpg", encode(pattern(2000, 500, 3), ".jpg")));
    // Small already but lying on its side as stored: turned all the same.
    const std::string small_turned = with_orientation(pattern(300, 200, 4), 6);
    paths.push_back(put(dir.path(), "turned.jpg", small_turned));
    auto r = request(paths);
    r.small_pictures = true;
    exporting::write_selection(r);

    EXPECT_LT(fs::file_size(r.xlsx_path), 2u << 20);
    auto rb = read_workbook(r.xlsx_path);
    ASSERT_EQ(rb.pictures.size(), paths.size());
    for (size_t i = 0; i < 40; ++i) {
        SCOPED_TRACE(paths[i]);
        const auto& p = rb.pictures[i];
        EXPECT_EQ(p.format, "jpeg");
        const int o = orientation_of(p.bytes);
        EXPECT_TRUE(o == 0 || o == 1) << o;
        const cv::Mat got = stored(p.bytes);
        const cv::Mat full = upright(contents[i]);
        EXPECT_EQ(std::max(got.cols, got.rows), 320);
        cv::Mat reduced;
        cv::resize(full, reduced, got.size(), 0, 0, cv::INTER_AREA);
        EXPECT_GT(psnr(got, reduced), 27.0) << "the photo, reduced and upright";
    }
    EXPECT_EQ(rb.pictures[40].bytes, tiny) << "small and upright already: as it is";
    EXPECT_EQ(stored(rb.pictures[41].bytes).size(), cv::Size(320, 240));
    EXPECT_EQ(rb.pictures[41].format, "jpeg");
    EXPECT_EQ(stored(rb.pictures[42].bytes).size(), cv::Size(320, 80));
    EXPECT_EQ(rb.pictures[42].cx, 80 * 9525);
    EXPECT_EQ(rb.pictures[42].cy, 20 * 9525);
    const std::string& turned = rb.pictures[43].bytes;
    EXPECT_TRUE(orientation_of(turned) == 0 || orientation_of(turned) == 1);
    EXPECT_EQ(stored(turned).size(), cv::Size(200, 300));
    EXPECT_GT(psnr(stored(turned), upright(small_turned)), 27.0);
}

TEST_F(PicturesTest, WithoutSmallPicturesTheUprightPhotosAreEmbeddedAsTheirFiles) {
    std::vector<std::string> paths, contents;
    for (int i = 0; i < 3; ++i) {
        contents.push_back(with_orientation(photo_like(640, 480, i), 1));
        paths.push_back(put(dir.path(), "p" + std::to_string(i) + ".JPG", contents.back()));
    }
    auto r = request(paths);
    exporting::write_selection(r);
    auto rb = read_workbook(r.xlsx_path);
    ASSERT_EQ(rb.pictures.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(rb.pictures[i].bytes, contents[i]);
}

} // namespace
