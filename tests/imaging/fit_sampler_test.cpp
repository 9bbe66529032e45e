// The fitted picture made from sampled rows against OpenCV's own resize of the whole picture.
#include "imaging/decode.h"
#include "imaging/exif.h"
#include "imaging/fit_sampler.h"
#include "imaging/fixtures.h"
#include "imaging/jpeg.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstring>

using namespace imaging;

namespace {

// What the viewer showed before: the whole picture, turned, resized.
cv::Mat resized_whole(const cv::Mat& stored, int orientation, cv::Size size) {
    // exif::apply turns its argument in place, and a plain cv::Mat copy would share pixels with
    // the caller's picture.
    cv::Mat turned = stored.clone();
    exif::apply(turned, orientation);
    cv::Mat out;
    cv::resize(turned, out, size, 0, 0, cv::INTER_LINEAR);
    return out;
}

// Hands `stored` to a sampler as a decoder would: the wanted rows, at the wanted columns.
cv::Mat sampled(const cv::Mat& stored, int orientation, cv::Size size,
                size_t* rows_read = nullptr) {
    // The first two sides are those of the stored picture, while the target size is the one after
    // turning.
    FitSampler s(stored.cols, stored.rows, orientation, size.width, size.height);
    std::vector<unsigned char> row(s.columns().size() * 3);
    size_t read = 0;
    // Rows go in from top to bottom, because the sampler refuses a row above one it has already
    // received.
    for (int r = 0; r < stored.rows; ++r) {
        if (!s.wants(r))
            continue;
        ++read;
        // Packs the wanted pixels without gaps: with columns 0, 3 and 6, the stored bytes at 0, 9
        // and 18 move to 0, 3 and 6. The same buffer serves every row, so the sampler cannot rely
        // on it after add returns.
        for (size_t i = 0; i < s.columns().size(); ++i)
            std::memcpy(&row[i * 3], stored.ptr(r) + s.columns()[i] * 3, 3);
        s.add(r, row.data());
    }
    if (rows_read)
        *rows_read = read;
    return s.take();
}

struct Case {
    int w, h;   // stored
    // The target stays the same for all eight orientations. From 5 on, 1200x800 becomes 800x1200
    // and is squeezed into 232x154, by about 3.4 across and 7.8 down, so the two scales differ
    // widely as well.
    int dw, dh; // after orientation
    const char* what;
};

TEST(FitSampler, EqualsOpenCvsResizeForEveryOrientationAndScale) {
    const std::vector<Case> cases = {
        {1200, 800, 232, 154, "about 5x smaller"},
        {1201, 799, 523, 348, "odd sides, about 2.3x"},
        {600, 400, 300, 200, "exactly half: OpenCV averages 2x2"},
        {601, 400, 300, 200, "almost half"},
        {300, 200, 300, 200, "same size"},
        {300, 200, 300, 120, "only one side shrinks"},
        {97, 61, 165, 103, "larger: a small photo on a large canvas"},
        {160, 90, 1001, 563, "much larger"},
        {50, 30, 1, 1, "one pixel"},
        {1000, 3, 333, 1, "a strip"},
        {7, 1100, 2, 367, "a thin column"},
    };
    for (const Case& c : cases) {
        const cv::Mat stored = fixtures::photo_like(c.w, c.h, c.w + c.h);
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::string(c.what) + ", orientation " + std::to_string(o));
            const cv::Size size(c.dw, c.dh);
            const cv::Mat want = resized_whole(stored, o, size);
            const cv::Mat got = sampled(stored, o, size);
            ASSERT_EQ(got.size(), want.size());
            // The infinity norm is the largest difference in any channel; zero means that every
            // byte is equal.
            EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
        }
    }
}

TEST(FitSampler, ReadsAboutTwoSourceLinesPerOutputLine) {
    const cv::Mat stored = fixtures::photo_like(3000, 2000, 3);
    for (int o : {1, 6}) {
        const cv::Size size = o == 6 ? cv::Size(400, 600) : cv::Size(600, 400);
        // This sampler is only asked for its columns; sampled() builds its own and counts the
        // rows.
        FitSampler s(3000, 2000, o, size.width, size.height);
        size_t rows = 0;
        sampled(stored, o, size, &rows);
        // At orientation 6 the stored columns run along the output's height, so 600 output pixels
        // lie across the stored rows and 400 down them in both rounds. Blending two neighbours
        // needs at most 1200 columns and 800 of the 2000 rows.
        const int across = o == 6 ? size.height : size.width;
        const int down = o == 6 ? size.width : size.height;
        EXPECT_LE(s.columns().size(), size_t(2 * across));
        EXPECT_LE(rows, size_t(2 * down));
        EXPECT_GE(rows, size_t(down));
    }
}

TEST(FitSampler, RefusesAPictureBeforeAllItsRowsCame) {
    FitSampler s(100, 100, 1, 10, 10);
    std::vector<unsigned char> row(s.columns().size() * 3, 0);
    // Rows are handed over without asking wants(), so add has to put up with rows it does not
    // need. The lower half never arrives.
    for (int r = 0; r < 50; ++r)
        s.add(r, row.data());
    EXPECT_THROW(s.take(), std::logic_error);
    // Finds the first row the sampler uses. For 100 rows to 10 the first output line is centred at
    // 4.5 and blends rows 4 and 5, so this stops at 4, which is above row 49 handed in before.
    int earlier = 0;
    while (!s.wants(earlier))
        ++earlier;
    EXPECT_THROW(s.add(earlier, row.data()), std::logic_error); // back up the picture
    EXPECT_THROW(FitSampler(0, 10, 1, 1, 1), std::invalid_argument);
}

using Bytes = std::vector<unsigned char>;
using fixtures::JpegLayout;

struct NamedLayout {
    const char* what;
    JpegLayout layout;
};

// What cameras and encoders write: chroma halved both ways, across, down, or not at all.
const std::vector<NamedLayout>& reproduced_layouts() {
    static const std::vector<NamedLayout> layouts = {
        {"4:2:0", {2, 2}},
        {"4:2:2", {2, 1}},
        {"4:4:0", {1, 2}},
        {"4:4:4", {1, 1}},
        {"greyscale", {1, 1, true}},
        {"progressive 4:2:0", {2, 2, false, false, true}},
        {"progressive 4:2:2", {2, 1, false, false, true}},
    };
    return layouts;
}

// Collects rows as they come, checking the order.
class Collector : public jpeg::RowSink {
  public:
    // The sink needs the number of columns because add receives a bare pointer without a length.
    Collector(std::vector<int> rows, size_t columns) : rows_(std::move(rows)), columns_(columns) {}
    bool wants(int row) const override {
        return std::find(rows_.begin(), rows_.end(), row) != rows_.end();
    }
    void add(int row, const unsigned char* bgr) override {
        // Rows must strictly rise, so a repeated row fails too; the empty check comes first
        // because back() needs an element.
        EXPECT_TRUE(got_.empty() || row > got_.back().first);
        // Copies the pixels, so the decoder may reuse its row buffer for the next call.
        got_.emplace_back(row, Bytes(bgr, bgr + columns_ * 3));
    }
    std::vector<std::pair<int, Bytes>> got_;

  private:
    std::vector<int> rows_;
    size_t columns_;
};

// Multiples of step, plus the last index if the step misses it: every(3, 8) gives 0, 3, 6, 7. The
// far edge is therefore always tested. n must be at least 1, since back() on an empty vector is
// undefined.
std::vector<int> every(int step, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; i += step)
        v.push_back(i);
    if (v.back() != n - 1)
        v.push_back(n - 1);
    return v;
}

TEST(JpegColumns, GiveTheFullDecodesPixelsForEveryReproducedLayout) {
    // Sides that are no multiple of the blocks, of one chroma sample pair, of one block row.
    const std::vector<cv::Size> sizes = {{61, 45}, {200, 131}, {7, 3}, {33, 17}, {17, 200}};
    for (const auto& [what, layout] : reproduced_layouts()) {
        for (const cv::Size size : sizes) {
            SCOPED_TRACE(std::string(what) + " " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            const Bytes bytes = fixtures::jpeg_with_layout(
                fixtures::photo_like(size.width, size.height, 9), layout, 75);
            cv::Mat full;
            jpeg::decode(bytes.data(), bytes.size(), 1, full);
            // Step 1 asks for all columns and rows; step 3 leaves gaps, where a decoder that skips
            // pixels must still use their neighbours to smooth the chroma.
            for (int step : {1, 3}) {
                const std::vector<int> columns = every(step, size.width);
                Collector sink(every(step, size.height), columns.size());
                ASSERT_TRUE(jpeg::decode_columns(bytes.data(), bytes.size(), columns, sink));
                // Fatal and placed before the comparison, because missing rows would otherwise
                // count as no wrong pixels.
                ASSERT_EQ(sink.got_.size(), every(step, size.height).size());
                // Mismatches are counted and reported once, so a broken layout does not print a
                // line for each pixel.
                int wrong = 0;
                for (const auto& [row, bgr] : sink.got_)
                    for (size_t i = 0; i < columns.size(); ++i)
                        wrong += std::memcmp(&bgr[i * 3], full.ptr(row) + columns[i] * 3, 3) != 0;
                EXPECT_EQ(wrong, 0) << "step " << step;
            }
        }
    }
}

TEST(JpegColumns, GiveSaturatedColoursAsTheFullDecodeClampsThem) {
    // Channels at 0 or 255 at random: chroma at its extremes, where the conversion clamps.
    cv::Mat extremes(23, 67, CV_8UC3);
    // The upper bound of randu is exclusive, so the values are 0 or 1 and become 0 or 255 after
    // the scaling. Quality 100 below keeps the encoder from softening them much.
    cv::randu(extremes, 0, 2);
    extremes *= 255;
    for (const auto& [what, layout] : reproduced_layouts()) {
        SCOPED_TRACE(what);
        const Bytes bytes = fixtures::jpeg_with_layout(extremes, layout, 100);
        cv::Mat full;
        jpeg::decode(bytes.data(), bytes.size(), 1, full);
        // With all columns wanted, a collected row is laid out like the decoded one, and 67 * 3 =
        // 201 bytes can be compared at once.
        const std::vector<int> columns = every(1, extremes.cols);
        Collector sink(every(1, extremes.rows), columns.size());
        ASSERT_TRUE(jpeg::decode_columns(bytes.data(), bytes.size(), columns, sink));
        int wrong = 0;
        for (const auto& [row, bgr] : sink.got_)
            wrong += std::memcmp(bgr.data(), full.ptr(row), bgr.size()) != 0;
        EXPECT_EQ(wrong, 0);
    }
}

TEST(JpegColumns, LeaveOtherLayoutsToTheFullDecode) {
    const cv::Mat photo = fixtures::photo_like(64, 48, 4);
    const std::vector<NamedLayout> others = {{"4:1:1", {4, 1}},
                                             {"stored as RGB", {1, 1, false, true}}};
    for (const auto& [what, layout] : others) {
        SCOPED_TRACE(what);
        const Bytes bytes = fixtures::jpeg_with_layout(photo, layout);
        Collector sink(every(1, 48), 64);
        EXPECT_FALSE(jpeg::decode_columns(bytes.data(), bytes.size(), every(1, 64), sink));
        // The refusal must come before the first row, so the caller can start over with the full
        // decode and no half-filled sink.
        EXPECT_TRUE(sink.got_.empty());
        // ... where the fitted picture still comes out exactly.
        cv::Mat want;
        cv::resize(decode_picture(bytes.data(), bytes.size()), want, cv::Size(13, 10));
        EXPECT_EQ(cv::norm(fitted_picture(bytes.data(), bytes.size(), 13, 10), want, cv::NORM_INF),
                  0.0);
    }
}

TEST(FittedPicture, EqualsTheResizedFullDecodeForEveryLayoutOrientationAndScale) {
    const cv::Mat photo = fixtures::photo_like(601, 400, 12);
    for (const auto& [what, layout] : reproduced_layouts()) {
        const Bytes plain = fixtures::jpeg_with_layout(photo, layout, 80);
        // 0 stands for a file without any EXIF block, which must behave like orientation 1.
        for (int o = 0; o <= 8; ++o) {
            const Bytes bytes = o ? fixtures::with_exif_orientation(plain, o) : plain;
            const cv::Mat full = decode_picture(bytes.data(), bytes.size());
            const bool turned = o >= 5;
            // About 5x and 2.3x smaller, half of the even side count, larger.
            for (const cv::Size size :
                 {cv::Size(120, 79), cv::Size(261, 173), cv::Size(300, 200), cv::Size(901, 600)}) {
                // Orientations 5 to 8 swap the sides, so the target is swapped too and the scale
                // stays about the same: 120x79 becomes 79x120.
                const cv::Size s = turned ? cv::Size(size.height, size.width) : size;
                SCOPED_TRACE(std::string(what) + ", orientation " + std::to_string(o) + ", " +
                             std::to_string(s.width) + "x" + std::to_string(s.height));
                cv::Mat want;
                cv::resize(full, want, s);
                const cv::Mat got = fitted_picture(bytes.data(), bytes.size(), s.width, s.height);
                // Fatal, because cv::norm throws when the sizes differ.
                ASSERT_EQ(got.size(), want.size());
                EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
            }
        }
    }
    // Exactly half on both sides, where OpenCV averages 2x2 blocks.
    const Bytes even = fixtures::jpeg_with_layout(fixtures::photo_like(600, 400, 13), {2, 2});
    cv::Mat want;
    cv::resize(decode_picture(even.data(), even.size()), want, cv::Size(300, 200));
    EXPECT_EQ(cv::norm(fitted_picture(even.data(), even.size(), 300, 200), want, cv::NORM_INF),
              0.0);
}

// A picture a few pixels wide has chroma one or two samples across, which libjpeg-turbo
// replicates instead of smoothing: its fitted picture must still be the resized full decode.
TEST(FittedPicture, EqualsTheResizedFullDecodeForPicturesAFewPixelsWide) {
    for (const auto& [what, layout] : reproduced_layouts()) {
        // With chroma halved across, widths 3 and 4 leave two chroma samples and width 1 leaves
        // one.
        for (const cv::Size size : {cv::Size(3, 40), cv::Size(4, 17), cv::Size(4, 106),
                                    cv::Size(3, 207), cv::Size(1, 9)}) {
            const Bytes bytes = fixtures::jpeg_with_layout(
                fixtures::photo_like(size.width, size.height, 7), layout, 75);
            const cv::Mat full = decode_picture(bytes.data(), bytes.size());
            // Halving a width of 1 gives 0, which the maximum lifts back to 1. The heights start
            // at 9, so half of them is at least 4.
            for (const cv::Size fitted : {cv::Size(std::max(1, size.width / 2), size.height / 2),
                                          cv::Size(1, std::max(1, size.height / 5))}) {
                SCOPED_TRACE(std::string(what) + " " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + " to " + std::to_string(fitted.width) +
                             "x" + std::to_string(fitted.height));
                cv::Mat want;
                cv::resize(full, want, fitted);
                const cv::Mat got =
                    fitted_picture(bytes.data(), bytes.size(), fitted.width, fitted.height);
                ASSERT_EQ(got.size(), want.size());
                EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
            }
        }
    }
}

// n must not exceed b.size(), as the end iterator would otherwise point past the data.
Bytes cut(const Bytes& b, size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST(FittedPicture, RefusesWhatTheFullDecodeRefusesWithTheSameReason) {
    const Bytes good = fixtures::jpeg_with_layout(fixtures::photo_like(320, 240, 5), {2, 2});
    Bytes garbage = {0xFF, 0xD8, 0xFF, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xD9};
    Bytes bad_frame = good;
    // Looks for the baseline frame marker FF C0, starting after the two-byte start marker. Length,
    // precision, height and width take the next seven bytes, which puts the component count at i +
    // 9; the loop bound keeps that write inside the data.
    for (size_t i = 2; i + 9 < bad_frame.size(); ++i)
        if (bad_frame[i] == 0xFF && bad_frame[i + 1] == 0xC0) {
            bad_frame[i + 9] = 9; // nine components
            break;
        }
    Bytes huge =
        fixtures::jpeg_with_layout(fixtures::photo_like(64, 48, 22), {2, 2, false, false, true});
    // A progressive file has its frame under FF C2. Height and width are two big-endian bytes each
    // from i + 5, and 0xEA60 is 60000. Progressive scans need the coefficients of the whole
    // picture in memory, so the claimed size alone decides.
    for (size_t i = 2; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC2) { // 60000 x 60000: beyond the budget
            huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
            break;
        }
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"cut in the scan", cut(good, good.size() / 2)},
        {"cut in the headers", cut(good, 300)},
        {"no segments after the start", garbage},
        {"nine components", bad_frame},
        {"beyond the memory budget", huge},
        {"empty", {}},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        // Each decode has its own try block, so the second still runs after the first has thrown.
        std::string full_error, fitted_error;
        try {
            decode_picture(bytes.data(), bytes.size());
        } catch (const Error& e) {
            full_error = e.what();
        }
        try {
            fitted_picture(bytes.data(), bytes.size(), 40, 30);
        } catch (const Error& e) {
            fitted_error = e.what();
        }
        // Without this check two decodes that both succeed would leave two empty strings and pass
        // as equal.
        EXPECT_FALSE(full_error.empty());
        EXPECT_EQ(fitted_error, full_error);
    }
}

TEST(FittedPicture, DamagedScanDataComesOutAsTheFullDecodeHasIt) {
    // libjpeg steps over corrupt entropy data with a warning; both decodes show the same damage.
    const Bytes good = fixtures::jpeg_with_layout(fixtures::photo_like(320, 240, 6), {2, 2});
    Bytes damaged = good;
    // Shifts up to 40 bytes in the scan, leaving out each 0xFF and the byte after it. The
    // remainder by 255 can never be 255, so no new marker prefix appears: 250 becomes 267 % 255 =
    // 12.
    for (size_t i = good.size() / 3; i < good.size() / 3 + 40; ++i)
        if (good[i] != 0xFF && good[i - 1] != 0xFF) // no marker made or unmade
            damaged[i] = static_cast<unsigned char>((good[i] + 17) % 255);
    cv::Mat want;
    cv::resize(decode_picture(damaged.data(), damaged.size()), want, cv::Size(70, 52));
    EXPECT_EQ(cv::norm(fitted_picture(damaged.data(), damaged.size(), 70, 52), want, cv::NORM_INF),
              0.0);
}

} // namespace
