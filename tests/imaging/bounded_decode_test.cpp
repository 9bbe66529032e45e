// Decoding within bounded memory: pictures reduced while they are read, the budget that admits
// decodes, and pictures too large for it refused with a reason.
#include "imaging/area_reducer.h"
#include "imaging/decode.h"
#include "imaging/exif.h"
#include "imaging/fixtures.h"
#include "imaging/geometry.h"
#include "imaging/jpeg.h"
#include "imaging/memory_budget.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <thread>

using namespace imaging;
using testing_support::TempDir;

namespace {

cv::Mat reduced(const cv::Mat& src, int w, int h) {
    AreaReducer r(src.cols, src.rows, w, h);
    for (int y = 0; y < src.rows; ++y)
        r.add_row(src.ptr(y));
    return r.take();
}

double max_difference(const cv::Mat& a, const cv::Mat& b) {
    EXPECT_EQ(a.size(), b.size());
    return a.size() == b.size() ? cv::norm(a, b, cv::NORM_INF) : 255;
}

// A PNG just over the size that is streamed, quick to make: large flat areas and a few marks.
cv::Mat big_picture() {
    const int w = 5000, h = size_t{kStreamedDecodeBytes} / (3 * 5000) + 8;
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(40, 90, 160));
    m(cv::Rect(0, 0, w / 3, h / 5)).setTo(cv::Scalar(255, 255, 255));
    cv::rectangle(m, cv::Rect(w / 2, h / 2, w / 4, h / 3), cv::Scalar(10, 200, 30), cv::FILLED);
    cv::line(m, {0, h - 1}, {w - 1, 0}, cv::Scalar(0, 0, 255), 40);
    return m;
}

// Whether `n` callers wait in `budget`'s admit() before `patience` passes.
bool waits_within(const MemoryBudget& budget, size_t n, std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (budget.waiting() < n) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the pace of the polling
    }
    return true;
}

} // namespace

TEST(AreaReducer, MatchesInterAreaWithinRounding) {
    const cv::Mat src = fixtures::photo_like(331, 217, 21);
    const std::pair<int, int> sizes[] = {{120, 120}, {331, 217}, {100, 37}, {1, 1},
                                         {330, 1},   {7, 216},   {165, 108}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        cv::Mat expected;
        cv::resize(src, expected, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        EXPECT_LE(max_difference(reduced(src, w, h), expected), 1);
    }
    EXPECT_THROW(AreaReducer(10, 10, 11, 10), std::invalid_argument);
    EXPECT_THROW(AreaReducer(10, 10, 0, 10), std::invalid_argument);
    AreaReducer half(4, 4, 2, 2);
    EXPECT_THROW(half.take(), std::logic_error);
}

TEST(MemoryBudget, AdmitsWhatFitsWaitsForTheRestAndRefusesTheTooLarge) {
    MemoryBudget budget(100);
    auto a = budget.admit(60, "a");
    EXPECT_EQ(budget.in_flight(), 60u);
    std::atomic<bool> admitted{false};
    std::thread t([&] {
        auto b = budget.admit(50, "b"); // waits until `a` is given back
        admitted = true;
    });
    ASSERT_TRUE(waits_within(budget, 1, std::chrono::seconds(10))) << "admit() did not wait";
    EXPECT_FALSE(admitted);
    a.release();
    t.join();
    EXPECT_TRUE(admitted);
    EXPECT_EQ(budget.in_flight(), 0u);
    try {
        budget.admit(101, "a 9 x 9 PNG");
        ADD_FAILURE() << "admitted";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("a 9 x 9 PNG"), std::string::npos) << e.what();
    }
}

TEST(BoundedDecode, ALargePngIsReducedWhileReadAndCopiedRowByRow) {
    TempDir dir;
    const cv::Mat big = big_picture();
    const std::vector<unsigned char> png = fixtures::encode(big, ".png");
    fixtures::write_bytes(dir / "big.png", png);
    const std::string path = (dir / "big.png").string();

    // The thumbnail: the area mean of the whole picture, as before within rounding.
    cv::Mat expected;
    cv::resize(big, expected, cv::Size(120, 120), 0, 0, cv::INTER_AREA);
    EXPECT_LE(max_difference(decode_thumbnail(path, 120), expected), 1);

    // The viewer keeps it at the size the zoom bound can show, and knows its full size.
    std::vector<unsigned char> bytes;
    const FitDecode d = decode_for_fit(path, 300, 200, bytes);
    EXPECT_TRUE(d.kept_reduced);
    EXPECT_EQ(d.full_width, big.cols);
    EXPECT_EQ(d.full_height, big.rows);
    const auto f = fit(big.cols, big.rows, 1200, 800);
    EXPECT_EQ(d.picture.cols, f.width);
    EXPECT_EQ(d.picture.rows, f.height);

    // The album copy: the same bytes as the JPEG of the whole decoded picture.
    EXPECT_EQ(jpeg_copy(png.data(), png.size(), 75), jpeg::encode(big, 75));
}

// `png` with an eXIf chunk holding only the orientation tag, before the pixels.
std::vector<unsigned char> with_orientation(std::vector<unsigned char> png, int orientation) {
    // Little-endian TIFF: the header, one entry (0x0112 SHORT 1 `orientation`), no next IFD.
    std::vector<unsigned char> tiff = {'I',
                                       'I',
                                       42,
                                       0,
                                       8,
                                       0,
                                       0,
                                       0,
                                       1,
                                       0,
                                       0x12,
                                       0x01,
                                       3,
                                       0,
                                       1,
                                       0,
                                       0,
                                       0,
                                       static_cast<unsigned char>(orientation),
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0};
    const auto chunk = fixtures::png_chunk("eXIf", tiff);
    png.insert(png.begin() + 33, chunk.begin(), chunk.end()); // after the IHDR chunk
    return png;
}

TEST(BoundedDecode, ALargeTurnedPngIsReducedAndTurnedAsItsOrientationSays) {
    TempDir dir;
    const cv::Mat big = big_picture();
    const std::vector<unsigned char> upright = fixtures::encode(big, ".png");
    const std::string path = (dir / "turned.png").string();
    for (int orientation : {3, 5, 6, 7, 8}) {
        SCOPED_TRACE(orientation);
        fixtures::write_bytes(path, with_orientation(upright, orientation));
        cv::Mat shown = big.clone();
        imaging::exif::apply(shown, orientation);

        std::vector<unsigned char> bytes;
        const FitDecode d = decode_for_fit(path, 300, 200, bytes);
        EXPECT_TRUE(d.kept_reduced);
        EXPECT_EQ(cv::Size(d.full_width, d.full_height), shown.size());
        const auto f = fit(shown.cols, shown.rows, 1200, 800);
        ASSERT_EQ(d.picture.size(), cv::Size(f.width, f.height));
        cv::Mat expected;
        cv::resize(shown, expected, d.picture.size(), 0, 0, cv::INTER_AREA);
        EXPECT_LE(max_difference(d.picture, expected), 2);
    }
}

// A TIFF (here under a .jpg name) as OpenCV writes it, with the width and height of its first
// directory set to `w` x `h`.
std::vector<unsigned char> tiff_claiming(int w, int h) {
    std::vector<unsigned char> t;
    cv::imencode(".tiff", fixtures::photo_like(64, 48, 5), t);
    auto u16 = [&](size_t at) { return unsigned(t[at]) | unsigned(t[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    EXPECT_EQ(t[0], 'I'); // OpenCV writes little-endian TIFFs
    const size_t ifd = u32(4);
    for (size_t e = ifd + 2, n = 0; n < u16(ifd); ++n, e += 12) {
        const unsigned tag = u16(e), value = tag == 256 ? unsigned(w) : unsigned(h);
        if (tag != 256 && tag != 257)
            continue;
        for (int k = 0; k < 4; ++k) // SHORT or LONG: the value is stored in the entry
            t[e + 8 + k] =
                static_cast<unsigned char>(u16(e + 2) == 3 && k >= 2 ? 0 : value >> (8 * k));
    }
    return t;
}

TEST(BoundedDecode, OtherFormatsAskTheBudgetAndOneTooLargeForItIsRefused) {
    TempDir dir;
    // Refused (OpenCV's pixel limit is set from the budget), and nothing is left held.
    fixtures::write_bytes(dir / "huge.jpg", tiff_claiming(30000, 30000));
    EXPECT_THROW(decode_thumbnail((dir / "huge.jpg").string(), 120), Error);
    EXPECT_THROW(decode_full((dir / "huge.jpg").string()), Error);
    EXPECT_EQ(decode_budget().in_flight(), 0u);
    // A picture of a size that fits waits while the budget is taken, then decodes.
    fixtures::write_bytes(dir / "fits.jpg", tiff_claiming(64, 48));
    auto taken = decode_budget().admit(decode_budget().limit() - 1000, "the test");
    std::atomic<bool> done{false};
    std::thread t([&] {
        EXPECT_EQ(decode_full((dir / "fits.jpg").string()).cols, 64);
        done = true;
    });
    const bool waited = waits_within(decode_budget(), 1, std::chrono::seconds(10));
    EXPECT_FALSE(done.load()) << "decoded without asking the budget";
    EXPECT_TRUE(waited) << "never asked the budget";
    taken.release();
    t.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(decode_budget().in_flight(), 0u);
}

TEST(BoundedDecode, APictureTooLargeForTheBudgetIsRefusedNamed) {
    // A progressive JPEG keeps the coefficients of the whole picture: one claiming 60000 x 60000
    // would need about 20 GB.
    auto jpeg = fixtures::encode(fixtures::photo_like(64, 48, 22), ".jpg",
                                 {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    for (size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2) { // SOF2: height, then width
            jpeg[i + 5] = 0xEA, jpeg[i + 6] = 0x60, jpeg[i + 7] = 0xEA, jpeg[i + 8] = 0x60;
            break;
        }
    TempDir dir;
    fixtures::write_bytes(dir / "huge.jpg", jpeg);
    for (bool thumbnail : {false, true}) {
        SCOPED_TRACE(thumbnail ? "thumbnail" : "full");
        try {
            if (thumbnail)
                decode_thumbnail((dir / "huge.jpg").string(), 120);
            else
                decode_full((dir / "huge.jpg").string());
            ADD_FAILURE() << "decoded";
        } catch (const Error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("huge.jpg"), std::string::npos) << what;
            EXPECT_TRUE(what.find("MB that decoding may use") != std::string::npos ||
                        what.find("too large") != std::string::npos)
                << what;
        }
    }
    EXPECT_EQ(decode_budget().in_flight(), 0u);
}
