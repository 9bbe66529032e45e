// Bursts: capture times read from EXIF and raw headers, the difference hash of cells, and the
// grouping of a strip into bursts.
#include "base/photo_name.h"
#include "imaging/bursts.h"
#include "imaging/capture_time.h"
#include "imaging/decode.h"
#include "imaging/fixtures.h"
#include "imaging/sharpness.h"
#include "imaging/thumbnail_pool.h"
#include "imaging/thumbnail_refiner.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <ctime>
#include <string>
#include <vector>

using imaging::Burst;
using imaging::BurstFrame;
using imaging::CaptureTime;
using imaging::clock_time;
using testing_support::TempDir;

namespace {

std::optional<CaptureTime> time_of(const std::string& tiff) {
    return imaging::exif_capture_time(reinterpret_cast<const unsigned char*>(tiff.data()),
                                      tiff.size());
}

std::string jpeg_of(const cv::Mat& img) {
    const auto b = fixtures::encode(img, ".jpg");
    return std::string(b.begin(), b.end());
}

TEST(CaptureTime, DateWithItsFractionOfASecond) {
    const CaptureTime noon = clock_time(2024, 5, 1, 12, 0, 7);
    struct Case {
        std::string date, subsec;
        bool big_endian;
        std::optional<CaptureTime> expected;
    };
    const Case cases[] = {
        {"2024:05:01 12:00:07", "", false, noon},
        {"2024:05:01 12:00:07", "5", false, noon + 500},
        {"2024:05:01 12:00:07", "07", true, noon + 70},
        {"2024:05:01 12:00:07", "123", false, noon + 123},
        // Longer than the entry holds, so stored elsewhere; digits below a millisecond dropped.
        {"2024:05:01 12:00:07", "123456", true, noon + 123},
        {"2024:05:01 12:00:07", " 42", false, noon + 420},
        {"2024:05:01 12:00:07", "x", false, noon},
        {"0000:00:00 00:00:00", "", false, std::nullopt},
        {"    :  :     :  :  ", "", false, std::nullopt},
        {"2024:13:01 12:00:07", "", false, std::nullopt},
        {"2024:05:01", "", false, std::nullopt},
        {"", "", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.date + "' '" + c.subsec + "'");
        EXPECT_EQ(time_of(testing_support::capture_time_tiff(c.date, c.subsec, c.big_endian)),
                  c.expected);
    }
}

TEST(CaptureTime, ClockTimesCountAcrossMonthsAndYears) {
    EXPECT_EQ(clock_time(2024, 3, 1, 0, 0, 0) - clock_time(2024, 2, 29, 23, 59, 59), 1000);
    EXPECT_EQ(clock_time(2025, 1, 1, 0, 0, 0) - clock_time(2024, 12, 31, 23, 59, 59, 500), 500);
    EXPECT_EQ(clock_time(2023, 3, 1, 0, 0, 0) - clock_time(2023, 2, 28, 0, 0, 0), 86400000);
    EXPECT_EQ(clock_time(1970, 1, 1, 0, 0, 0), 0);
}

TEST(CaptureTime, ADamagedBlockGivesNothingAndReadsNothingPastItsEnd) {
    const std::string whole = testing_support::capture_time_tiff("2024:05:01 12:00:07", "123456");
    ASSERT_TRUE(time_of(whole));
    for (size_t n = 0; n < whole.size(); ++n) {
        // A copy of exactly n bytes, so that a read past them is a fault the sanitizer sees.
        std::vector<unsigned char> cut(whole.begin(), whole.begin() + long(n));
        const auto t = imaging::exif_capture_time(cut.data(), cut.size());
        // Only the fraction's own bytes may be cut: the date then stands alone.
        if (t) {
            EXPECT_EQ(*t, clock_time(2024, 5, 1, 12, 0, 7)) << n;
        }
    }
    std::string loop = whole; // the EXIF directory's offset pointing at IFD0 itself
    loop[8 + 2 + 8] = 8;
    EXPECT_FALSE(time_of(loop));
}

TEST(CaptureTime, JpegFilesAndRawFilesSayWhenTheyWereTaken) {
    TempDir dir;
    const std::string plain = jpeg_of(fixtures::photo_like(64, 48, 1));
    const std::string tiff = testing_support::capture_time_tiff("2023:11:02 08:30:00", "25");
    const std::string exif = testing_support::with_exif(plain, tiff);
    testing_support::write_file(dir / "exif.jpg", exif);
    // After a JFIF segment, as many programs write them.
    testing_support::write_file(dir / "jfif.jpg", exif.substr(0, 2) +
                                                      std::string("\xFF\xE0\x00\x07JFIF\x00", 9) +
                                                      exif.substr(2));
    testing_support::write_file(dir / "none.jpg", plain);
    testing_support::write_file(dir / "text.jpg", "not a photo");
    testing_support::copy_raw_fixture("Panasonic.rw2", dir / "lone.rw2");
    const CaptureTime taken = clock_time(2023, 11, 2, 8, 30, 0, 250);
    EXPECT_EQ(imaging::capture_time((dir / "exif.jpg").string()), taken);
    EXPECT_EQ(imaging::capture_time((dir / "jfif.jpg").string()), taken);
    EXPECT_EQ(imaging::capture_time((dir / "none.jpg").string()), std::nullopt);
    EXPECT_EQ(imaging::capture_time((dir / "text.jpg").string()), std::nullopt);
    EXPECT_EQ(imaging::capture_time((dir / "missing.jpg").string()), std::nullopt);
    EXPECT_EQ(imaging::capture_time((dir / "lone.rw2").string()),
              clock_time(2008, 8, 6, 15, 21, 56));
    EXPECT_EQ(imaging::raw_capture_time(0), std::nullopt);
}

cv::Mat shifted(const cv::Mat& img, int dx, int dy) {
    cv::Mat out;
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::warpAffine(img, out, m, img.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
}

// A cell as the strip makes it from a photo.
cv::Mat cell(const cv::Mat& photo) {
    return fixtures::area_thumbnail(photo, 120);
}

TEST(DifferenceHash, FramesOfOneSceneAreNearAndOtherScenesFar) {
    const cv::Mat scene = fixtures::photo_like(600, 400, 7);
    const uint64_t h = imaging::difference_hash(cell(scene));
    cv::Mat brighter = scene + cv::Scalar::all(25);
    cv::Mat noisy = scene.clone();
    cv::Mat noise(scene.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(8));
    noisy += noise;
    cv::Mat blurred;
    cv::GaussianBlur(scene, blurred, cv::Size(), 3);
    const cv::Mat reencoded = cv::imdecode(
        fixtures::encode(scene, ".jpg", {cv::IMWRITE_JPEG_QUALITY, 60}), cv::IMREAD_COLOR);
    for (const auto& [name, frame] :
         std::vector<std::pair<const char*, cv::Mat>>{{"brighter", brighter},
                                                      {"noisy", noisy},
                                                      {"blurred", blurred},
                                                      {"shifted", shifted(scene, 8, -6)},
                                                      {"re-encoded", reencoded}})
        EXPECT_LE(imaging::hash_distance(h, imaging::difference_hash(cell(frame))), 12) << name;
    cv::Mat mirrored;
    cv::flip(scene, mirrored, 1);
    for (const auto& [name, frame] : std::vector<std::pair<const char*, cv::Mat>>{
             {"another scene", fixtures::photo_like(600, 400, 8)}, {"mirrored", mirrored}})
        EXPECT_GT(imaging::hash_distance(h, imaging::difference_hash(cell(frame))), 12) << name;
    EXPECT_EQ(imaging::difference_hash(cell(scene)), h);
    EXPECT_THROW(imaging::difference_hash(cv::Mat()), std::invalid_argument);
}

TEST(FindBursts, GroupsByTimeAndLookAlike) {
    const CaptureTime t0 = clock_time(2024, 6, 1, 15, 0, 0);
    const uint64_t a = 0x0123456789ABCDEFull, b = ~a;
    // `a` with its low `n` bits flipped.
    const auto near = [&](int n) { return a ^ ((uint64_t{1} << n) - 1); };
    const auto at = [&](int64_t ms, uint64_t h) { return BurstFrame{t0 + ms, h}; };
    struct Case {
        const char* name;
        std::vector<BurstFrame> frames;
        std::vector<Burst> expected;
    };
    std::vector<BurstFrame> long_run;
    for (int i = 0; i <= 31; ++i)
        long_run.push_back(at(i * 1000, a));
    const Case cases[] = {
        {"one second, told apart by sub-seconds",
         {at(0, a), at(250, a), at(500, near(3)), at(750, a)},
         {{0, 4}}},
        {"the same second without sub-seconds", {at(0, a), at(0, a)}, {{0, 2}}},
        {"2.1 s after the previous photo",
         {at(0, a), at(2000, a), at(4100, a), at(5000, a)},
         {{0, 2}, {2, 2}}},
        {"a 31 s run: the photo past 30 s starts anew", long_run, {{0, 31}}},
        {"a different scene within 2 s",
         {at(0, a), at(500, a), at(1000, b), at(1500, b)},
         {{0, 2}, {2, 2}}},
        // Each frame within 12 bits of its neighbour but drifting away from the first.
        {"compared with the first, never chained",
         {at(0, a), at(100, near(8)), at(200, near(13)), at(300, near(16))},
         {{0, 2}, {2, 2}}},
        {"12 bits is alike, 13 is not", {at(0, a), at(100, near(12)), at(200, near(13))}, {{0, 2}}},
        {"photos without a capture time",
         {BurstFrame{std::nullopt, a}, at(0, a), BurstFrame{std::nullopt, a}, at(100, a),
          at(200, a)},
         {{3, 2}}},
        {"a photo whose cell has not arrived",
         {at(0, a), BurstFrame{t0 + 100, std::nullopt}, at(200, a), at(300, a)},
         {{2, 2}}},
        {"an earlier time breaks the run", {at(1000, a), at(0, a), at(500, a)}, {{1, 2}}},
        {"a lone photo is no burst", {at(0, a)}, {}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(imaging::find_bursts(c.frames), c.expected);
    }
}

// A folder as the strip lists it: the capture time of each photo from its shown file (the JPEG
// of a pair, the raw of a lone raw) and the hash of its cell.
TEST(FindBursts, AFolderOfJpegsAndRaws) {
    TempDir dir;
    const cv::Mat scene = fixtures::photo_like(480, 320, 3);
    const cv::Mat other = fixtures::photo_like(480, 320, 4);
    const auto photo = [&](const std::string& name, const cv::Mat& img, const std::string& when) {
        std::string jpeg = jpeg_of(img);
        if (!when.empty())
            jpeg = testing_support::with_exif(
                jpeg, testing_support::capture_time_tiff(when.substr(0, 19), when.substr(19)));
        testing_support::write_file(dir / name, jpeg);
    };
    photo("a1.jpg", scene,
          "2024:06:01 15:00:00"
          "10");
    photo("a2.jpg", shifted(scene, 3, 1),
          "2024:06:01 15:00:00"
          "60");
    // A pair: its JPEG's time, whatever its raw says, so it joins the burst as one photo.
    photo("a3.JPG", shifted(scene, 5, 2),
          "2024:06:01 15:00:01"
          "20");
    testing_support::copy_raw_fixture("FujiFilm.raf", dir / "a3.RAF");
    photo("b1.jpg", other, "2024:06:01 15:00:02");
    photo("b2.jpg", other, "");
    photo("b3.jpg", other, "2024:06:01 15:00:03");
    // Lone raws shown from their previews, taken in 2008: each a photo of its own.
    testing_support::copy_raw_fixture("Panasonic.rw2", dir / "c1.rw2");
    testing_support::copy_raw_fixture("Panasonic.rw2", dir / "c2.rw2");

    const auto files = base::pair_photo_names(testing_support::names_in(dir.path()));
    ASSERT_EQ(files.size(), 8u);
    ASSERT_EQ(files[2].raw, "a3.RAF");
    std::vector<BurstFrame> frames;
    for (const auto& f : files) {
        const std::string path = (dir / f.shown).string();
        frames.push_back({imaging::capture_time(path),
                          imaging::difference_hash(imaging::decode_thumbnail(path, 120))});
    }
    // b1 has no partner within 2 s once b2 says no time; the two raws, of one second, are one.
    EXPECT_EQ(imaging::find_bursts(frames), (std::vector<Burst>{{0, 3}, {6, 2}}));
}

} // namespace

namespace {

// The workers hand out what the grouping needs with the cells: the import's pool the time and
// the measures of a decoded cell, the refining pass those of the exact cell.
TEST(FrameFacts, ComeWithTheCellsFromThePoolAndTheRefiner) {
    TempDir dir;
    const cv::Mat img = fixtures::photo_like(1600, 1200, 5);
    cv::Mat soft;
    cv::GaussianBlur(img, soft, cv::Size(), 6);
    const std::string tiff = testing_support::capture_time_tiff("2024:06:01 15:00:00", "5");
    testing_support::write_file(dir / "sharp.jpg", testing_support::with_exif(jpeg_of(img), tiff));
    testing_support::write_file(dir / "soft.jpg", jpeg_of(soft));
    const std::vector<std::string> paths = {(dir / "sharp.jpg").string(),
                                            (dir / "soft.jpg").string()};
    imaging::ThumbnailPool pool(paths, 120, 2, 0, {false, true, true});
    std::vector<imaging::FrameFacts> pooled;
    while (auto r = pool.next()) {
        ASSERT_TRUE(r->error.empty()) << r->error;
        pooled.push_back(r->facts);
        EXPECT_EQ(r->facts.hash, imaging::difference_hash(imaging::expand(*r->compact)));
    }
    ASSERT_EQ(pooled.size(), 2u);
    EXPECT_EQ(pooled[0].time, clock_time(2024, 6, 1, 15, 0, 0, 500));
    EXPECT_FALSE(pooled[1].time);
    ASSERT_TRUE(pooled[0].sharpness && pooled[1].sharpness);
    EXPECT_GT(*pooled[0].sharpness, 4 * *pooled[1].sharpness);
    // Measured on the 1/8 decode, not on the 120-pixel cell.
    cv::Mat decoded;
    std::vector<unsigned char> bytes;
    imaging::decode_thumbnail(paths[0], 120, bytes, &decoded);
    EXPECT_EQ(decoded.size(), cv::Size(200, 150));
    EXPECT_FLOAT_EQ(*pooled[0].sharpness, imaging::sharpness(decoded));

    imaging::ThumbnailRefiner refiner({{0, paths[0]}, {1, paths[1]}}, 120, 1, nullptr);
    size_t refined = 0;
    while (auto r = refiner.next()) {
        ++refined;
        EXPECT_EQ(r->facts.hash, pooled[r->job].hash);
        EXPECT_EQ(r->facts.sharpness, pooled[r->job].sharpness);
    }
    EXPECT_EQ(refined, 2u);
}

} // namespace
