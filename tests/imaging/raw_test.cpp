// Camera raw files through LibRaw: the largest embedded preview, upright; the half-size decode
// where there is no preview or it is small; and the failures named.
#include "imaging/decode.h"
#include "imaging/fixtures.h"
#include "imaging/raw.h"
#include "imaging/thumbnail_pool.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

// GoogleTest builds a new fixture object for each test, so each test has its own `dir`, and names
// such as "a.rw2" can recur from test to test without meeting.
class RawFiles : public ::testing::Test {
  protected:
    // A copy of a shared raw fixture in the temporary folder, under `name`.
    std::string copy(const char* fixture, const std::string& name) {
        testing_support::copy_raw_fixture(fixture, dir / name);
        return (dir / name).string();
    }
    // A copy of the RW2 fixture whose orientation tag says "turn right" (6).
    std::string turned_right(const std::string& name) {
        // The copy is patched in place: read whole, given orientation 6, and written back to the
        // same path. The shared fixture itself keeps its own tag.
        const std::string path = copy("Panasonic.rw2", name);
        testing_support::write_file(
            path, testing_support::rw2_with_orientation(testing_support::read_file(path), 6));
        return path;
    }
    // The imaging::raw functions take a pointer and a size, so callers hold the returned vector in
    // a local for as long as they use its data.
    static std::vector<unsigned char> bytes_of(const std::string& path) {
        return imaging::read_bytes(path);
    }
    TempDir dir;
};

// Checks two sizes that are easily confused: that of the decoded preview, which shrinks with
// `min_side`, and that of the photo, which stays the same whatever was decoded.
TEST_F(RawFiles, TheLargestPreviewComesWithThePhotosOwnSize) {
    struct Case {
        const char* fixture;
        int min_side;
        cv::Size preview, photo;
    };
    // 1616 x 1080 reduced by 8 is 202 x 135, whose shorter side is still at least 120. The 160 x
    // 120 preview comes back whole for 120, since halving it would leave 80 x 60.
    const Case cases[] = {
        {"Panasonic.rw2", 0, {1616, 1080}, {3664, 2754}},
        // Reduced while it is decoded, never below the side asked for.
        {"Panasonic.rw2", 120, {202, 135}, {3664, 2754}},
        {"FujiFilm.raf", 0, {160, 120}, {3584, 3583}},
        {"FujiFilm.raf", 120, {160, 120}, {3584, 3583}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.min_side));
        // Each case writes over the same name. Only the bytes reach preview(), so the extension
        // plays no part here.
        const auto b = bytes_of(copy(c.fixture, "photo.raw"));
        const imaging::raw::Picture p = imaging::raw::preview(b.data(), b.size(), c.min_side);
        EXPECT_TRUE(p.preview);
        EXPECT_EQ(p.bgr.size(), c.preview);
        EXPECT_EQ(p.bgr.type(), CV_8UC3);
        EXPECT_EQ(cv::Size(p.photo_width, p.photo_height), c.photo);
    }
}

// The expected picture is the untagged file's preview rotated by OpenCV, so the turn is checked
// against a second implementation and not against stored numbers.
TEST_F(RawFiles, OrientationSixTurnsThePreviewRightEverywhereItIsShown) {
    const auto upright = bytes_of(copy("Panasonic.rw2", "a.rw2"));
    const auto turned = bytes_of(turned_right("b.rw2"));
    const auto as_stored = imaging::raw::preview(upright.data(), upright.size());
    const auto p = imaging::raw::preview(turned.data(), turned.size());
    cv::Mat expected;
    cv::rotate(as_stored.bgr, expected, cv::ROTATE_90_CLOCKWISE);
    // Sizes are asserted first because cv::norm throws on pictures of different sizes. A NORM_INF
    // of 0 then means that no channel of any pixel differs.
    ASSERT_EQ(p.bgr.size(), expected.size());
    EXPECT_EQ(cv::norm(p.bgr, expected, cv::NORM_INF), 0);
    EXPECT_EQ(cv::Size(p.photo_width, p.photo_height), cv::Size(2754, 3664));
    // The viewer's picture and the strip's cell come from the same turned preview.
    EXPECT_EQ(imaging::decode_full((dir / "b.rw2").string()).size(), cv::Size(1080, 1616));
    std::vector<unsigned char> scratch;
    // 1080 x 1616 in a 400 x 400 box is limited by its height: 400 / 1616 is about 0.2475, and
    // 1080 times that is 267.3, giving 267 x 400. The full size reported is the turned preview's,
    // not the sensor's.
    const auto fit = imaging::decode_for_fit((dir / "b.rw2").string(), 400, 400, scratch);
    EXPECT_EQ(cv::Size(fit.full_width, fit.full_height), cv::Size(1080, 1616));
    EXPECT_EQ(fit.fitted.size(), cv::Size(267, 400));
}

TEST_F(RawFiles, ASmallPreviewIsKeptWhenTheRawDataCannotBeDecoded) {
    const std::string small = copy("FujiFilm.raf", "small.RAF");
    const auto b = bytes_of(small);
    // Establishes the premise: the raw data of this fixture does not decode, so the preview
    // returned by for_viewer() below is the fallback after a failure, not a choice by size.
    EXPECT_THROW(imaging::raw::half_size(b.data(), b.size()), imaging::Error);
    const auto p = imaging::raw::for_viewer(b.data(), b.size());
    EXPECT_TRUE(p.preview);
    EXPECT_EQ(p.bgr.size(), cv::Size(160, 120));

    std::vector<unsigned char> scratch;
    const auto fit = imaging::decode_for_fit(small, 800, 600, scratch);
    // The flag is set by the smallness of the preview, even for this file whose half-size decode
    // fails. decode_full() then still delivers the 160 x 120 preview, so a caller must accept a
    // second picture no finer than the first.
    EXPECT_TRUE(fit.finer_follows) << "a 160 px preview asks for the half-size decode";
    EXPECT_EQ(cv::Size(fit.photo_width, fit.photo_height), cv::Size(3584, 3583));
    EXPECT_EQ(imaging::decode_full(small).size(), cv::Size(160, 120));
    // The counterpart: a preview 1616 pixels long is large enough for the viewer, so nothing finer
    // is announced.
    const auto large =
        imaging::decode_for_fit(copy("Panasonic.rw2", "large.rw2"), 800, 600, scratch);
    EXPECT_FALSE(large.finer_follows);
    EXPECT_EQ(imaging::decode_thumbnail(small, 120).size(), cv::Size(120, 120));
}

TEST_F(RawFiles, TheRawDataAtHalfSizeReplacesASmallPreviewForTheViewer) {
    // Red on the left, blue on the right, as the sensor saw it; turned right, red on top.
    struct Case {
        int orientation;
        cv::Size size;
        cv::Point red, blue;
    };
    // Half of 1024 x 768 is 512 x 384. A clockwise quarter turn takes the left edge to the top, so
    // the red sample at (100, 192) moves to about (192, 100), and the blue one from the right to
    // the bottom.
    const Case cases[] = {
        {1, {512, 384}, {100, 192}, {400, 192}},
        {6, {384, 512}, {192, 100}, {192, 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const std::string dng = testing_support::small_dng(1024, 768, c.orientation);
        const auto* data = reinterpret_cast<const unsigned char*>(dng.data());
        const auto half = imaging::raw::half_size(data, dng.size());
        EXPECT_FALSE(half.preview);
        // Must stop the test on a mismatch: the at() calls below index points that lie inside the
        // picture only if it has this size.
        ASSERT_EQ(half.bgr.size(), c.size);
        const auto red = half.bgr.at<cv::Vec3b>(c.red), blue = half.bgr.at<cv::Vec3b>(c.blue);
        // Pixels are in BGR order, so index 2 is red and 0 is blue. The margin of 50 asks only
        // which colour dominates, leaving room for what demosaicing and colour conversion do to
        // the exact values.
        EXPECT_GT(red[2], red[0] + 50) << red;
        EXPECT_GT(blue[0], blue[2] + 50) << blue;
        EXPECT_EQ(imaging::raw::for_viewer(data, dng.size()).bgr.size(), c.size);
        // The strip never demosaics while there is a preview.
        const auto shown = imaging::raw::shown(data, dng.size(), 120);
        EXPECT_TRUE(shown.preview);
    }
}

TEST_F(RawFiles, TheViewerKeepsAPreview640LongAndDecodesTheRawDataUnderIt) {
    struct Case {
        int width, height; // of the preview
        bool replaced;     // by the 512 x 384 half-size decode
    };
    // The longer side decides, whichever way the preview lies: 640 is kept, 639 is not. The
    // comparison is not with the replacement's size: 639 x 400 gives way to a half-size picture of
    // only 512 x 384.
    const Case cases[] = {{640, 400, false}, {400, 640, false}, {639, 400, true}, {400, 639, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string dng = testing_support::small_dng(
            1024, 768, {.preview_width = c.width, .preview_height = c.height});
        const auto* data = reinterpret_cast<const unsigned char*>(dng.data());
        const auto p = imaging::raw::for_viewer(data, dng.size());
        EXPECT_EQ(p.preview, !c.replaced);
        EXPECT_EQ(p.bgr.size(), c.replaced ? cv::Size(512, 384) : cv::Size(c.width, c.height));
        const std::string path = (dir / "p.dng").string();
        testing_support::write_file(path, dng);
        std::vector<unsigned char> scratch;
        // decode_for_fit() must announce a finer picture in exactly the cases where for_viewer()
        // replaces the preview; otherwise the viewer would wait for nothing or stay with the small
        // one.
        EXPECT_EQ(imaging::decode_for_fit(path, 800, 600, scratch).finer_follows, c.replaced);
    }
}

// Orientation 3 is half a turn and keeps width and height; 6 and 8 are quarter turns and swap
// them, for the preview and for the photo's reported size alike.
TEST_F(RawFiles, APhotoTurnedByItsOrientationHasItsSidesSwappedOnlyWhenOnItsSide) {
    const struct {
        int orientation;
        cv::Size preview, photo;
    } cases[] = {
        {1, {1616, 1080}, {3664, 2754}},
        {3, {1616, 1080}, {3664, 2754}},
        {6, {1080, 1616}, {2754, 3664}},
        {8, {1080, 1616}, {2754, 3664}},
    };
    const std::string upright = testing_support::read_file(copy("Panasonic.rw2", "a.rw2"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        // Each case starts again from the unpatched bytes, so orientations do not build on one
        // another.
        const std::string turned = testing_support::rw2_with_orientation(upright, c.orientation);
        const auto* data = reinterpret_cast<const unsigned char*>(turned.data());
        const auto p = imaging::raw::preview(data, turned.size());
        EXPECT_EQ(p.bgr.size(), c.preview);
        EXPECT_EQ(cv::Size(p.photo_width, p.photo_height), c.photo);
    }
}

// A raw whose data is not in the file shows nothing of the photo: one value throughout, as
// some of LibRaw's readers make of a file that ends early.
TEST_F(RawFiles, ARawWithoutItsDataIsNamedDamagedAndASmallPreviewStaysInstead) {
    // A preview width of 0 makes a DNG without a preview, which leaves the decoder nothing to fall
    // back on.
    const testing_support::DngLayout no_preview{.preview_width = 0};
    const std::string whole = testing_support::small_dng(1024, 768, no_preview);
    // The samples take two bytes each and end the file: 1024 * 768 * 2 is 1,572,864 bytes. Cutting
    // off that many leaves the headers alone, while cutting the file in half leaves part of the
    // samples.
    const struct {
        const char* what;
        std::string bytes;
    } damaged[] = {
        {"cut in its data", whole.substr(0, whole.size() / 2)},
        {"cut where its data begins", whole.substr(0, whole.size() - 1024 * 768 * 2)},
        {"its data one value",
         testing_support::small_dng(1024, 768, {.preview_width = 0, .uniform = true})},
    };
    const fs::path p = dir / "broken.dng";
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.what);
        testing_support::write_file(p, c.bytes);
        // Side 0 stands for the viewer's full decode and 120 for a strip thumbnail; both paths
        // must report the same damage.
        for (int side : {0, 120}) {
            try {
                if (side)
                    imaging::decode_thumbnail(p.string(), side);
                else
                    imaging::decode_full(p.string());
                ADD_FAILURE() << "decoded";
            } catch (const imaging::Error& e) {
                const std::string what = e.what();
                // rfind() with position 0 can match only at the start, so this checks that the
                // message begins with the path.
                EXPECT_EQ(what.rfind(p.string() + ": ", 0), 0u) << what;
                EXPECT_NE(what.find("damaged"), std::string::npos) << what;
            }
        }
    }
    // With a preview, the preview is what is shown, also where the viewer would replace it.
    const std::string with_preview = testing_support::small_dng(1024, 768, {.uniform = true});
    const auto* data = reinterpret_cast<const unsigned char*>(with_preview.data());
    const auto viewer = imaging::raw::for_viewer(data, with_preview.size());
    EXPECT_TRUE(viewer.preview);
    EXPECT_EQ(viewer.bgr.size(), cv::Size(128, 96));
}

TEST_F(RawFiles, AFifoNamedLikeARawFileIsRefusedWithoutWaitingOnIt) {
    const fs::path fifo = dir / "pipe.RAF";
    // Asserted, because without the FIFO the decode would fail for a different reason. Opening a
    // FIFO for reading normally blocks until a writer appears, so the file type has to be found
    // out without such an open.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testing_support::FifoUnblocker unblock(fifo);
    try {
        imaging::decode_thumbnail(fifo.string(), 120);
        ADD_FAILURE() << "decoded";
    } catch (const imaging::Error& e) {
        EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
}

TEST_F(RawFiles, AStripCellReadsTheRawFileOnlyAsFarAsItsPreview) {
    const std::string path = (dir / "large.dng").string();
    testing_support::write_file(path, testing_support::small_dng(4000, 3000));
    // 4000 x 3000 samples of two bytes are 24,000,000 bytes. The check keeps the limit below
    // meaningful: under 1,000,000 bytes read is a small fraction of the file.
    ASSERT_GT(fs::file_size(path), 20'000'000u);
    // The counter covers the whole process and never resets, so the start value is taken after the
    // file is written and only the difference counts.
    const long long before = fixtures::bytes_read();
    EXPECT_EQ(imaging::decode_thumbnail(path, 120).size(), cv::Size(120, 120));
    EXPECT_LT(fixtures::bytes_read() - before, 1'000'000);
}

TEST_F(RawFiles, FilesLibRawCannotOpenAreErrorsThatNameTheFile) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    const std::string whole = testing_support::read_file(copy("Panasonic.rw2", "whole.rw2"));
    // `reason` is a part of the expected message. The first 4096 bytes of the RW2 file stop short
    // of its preview, and LibRaw already refuses them at opening.
    const Case cases[] = {
        {"text", "not a raw file at all\n", "LibRaw cannot open it"},
        {"empty", "", "empty"},
        {"cut before its preview", whole.substr(0, 4096), "LibRaw cannot open it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p = dir / "broken.NEF";
        testing_support::write_file(p, c.bytes);
        for (int side : {0, 120}) {
            try {
                if (side)
                    imaging::decode_thumbnail(p.string(), side);
                else
                    imaging::decode_full(p.string());
                ADD_FAILURE() << "decoded";
            } catch (const imaging::Error& e) {
                const std::string what = e.what();
                EXPECT_EQ(what.rfind(p.string() + ": ", 0), 0u) << what;
                EXPECT_NE(what.find(c.reason), std::string::npos) << what;
            }
        }
    }
}

} // namespace

// A raw file's cell as the import keeps it: its small JPEG preview itself, or its pixels as
// they are; either way the pixels of the thumbnail made from the file.
TEST_F(RawFiles, AStripCellKeptCompactExpandsToTheThumbnailOfTheFile) {
    struct Case {
        const char* what;
        std::string path;
        bool keeps_jpeg; // a preview smaller than the cell's pixels
    };
    // The last path comes from a lambda called on the spot, which writes the DNG while the table
    // is being built and hands back its name.
    const Case cases[] = {
        {"small preview", copy("FujiFilm.raf", "small.raf"), true},
        {"large preview", copy("Panasonic.rw2", "large.rw2"), false},
        {"large preview turned right", turned_right("turned.rw2"), false},
        {"no preview: the raw data at half size",
         [&] {
             const std::string p = (dir / "bare.dng").string();
             testing_support::write_file(
                 p, testing_support::small_dng(1024, 768, {.preview_width = 0}));
             return p;
         }(),
         false},
    };
    // The small preview must be kept as a JPEG at both sides, so it has to take fewer bytes than
    // even the 64-pixel cell's pixels.
    for (int side : {120, 64}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(side));
            const cv::Mat expected = imaging::decode_thumbnail(c.path, side);
            // Starts as true so that the check for false below proves the call has set it.
            bool preview = true;
            std::vector<unsigned char> bytes;
            cv::Mat cell;
            const auto kept =
                imaging::make_compact_thumbnail(c.path, side, true, preview, bytes, nullptr, &cell);
            EXPECT_FALSE(preview); // no EXIF preview comes before a raw file's own
            // Read together with the next check: no kept cell exceeds this size, and only one that
            // keeps its JPEG is below it. A cell kept as pixels therefore has exactly this size.
            EXPECT_EQ(kept.size() <= imaging::kept_raw_preview_bytes(side), true);
            EXPECT_EQ(kept.size() < imaging::kept_raw_preview_bytes(side), c.keeps_jpeg);
            // What the cell cache checks before it hands a kept cell out again.
            EXPECT_TRUE(imaging::compact_of_side(kept, side));
            EXPECT_FALSE(imaging::compact_of_side(kept, side + 1));
            // Two results are compared with the direct thumbnail: the kept bytes expanded again,
            // and the pixels handed out through `cell` while they were made.
            const cv::Mat expanded = imaging::expand(kept);
            ASSERT_EQ(expanded.size(), expected.size());
            EXPECT_EQ(cv::norm(expanded, expected, cv::NORM_INF), 0);
            ASSERT_EQ(cell.size(), expected.size());
            EXPECT_EQ(cv::norm(cell, expected, cv::NORM_INF), 0);
        }
    }
}

TEST_F(RawFiles, AKeptPreviewWithDamagedFieldsOrBytesIsNamedNotShown) {
    bool preview = false;
    std::vector<unsigned char> bytes;
    const auto kept =
        imaging::make_compact_thumbnail(copy("FujiFilm.raf", "a.raf"), 120, true, preview, bytes);
    // Makes sure the JPEG form was kept. The byte changed below is the reduction only in that
    // form; in a cell kept as pixels the test would damage something else.
    ASSERT_LT(kept.size(), imaging::kept_raw_preview_bytes(120));
    auto bad_reduction = kept, cut = kept;
    bad_reduction[8] = 0; // the DCT reduction
    // Leaves the leading fields intact and shortens the JPEG after them, so this failure comes
    // from the decoding and not from the field check.
    cut.resize(cut.size() / 2);
    for (const auto& data : {bad_reduction, cut}) {
        try {
            imaging::expand(data);
            ADD_FAILURE() << "expanded";
        } catch (const imaging::Error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot expand a compact thumbnail"),
                      std::string::npos)
                << e.what();
        }
    }
}

// One LibRaw object serves a thread's files in turn: what one file left behind (a half-size
// decode's settings, a failed open) changes nothing of the next.
TEST_F(RawFiles, FilesDecodedInTurnOnOneThreadLookAsOnAFreshThread) {
    const std::string rw2 = copy("Panasonic.rw2", "a.rw2"), raf = copy("FujiFilm.raf", "b.raf");
    const std::string broken = (dir / "broken.rw2").string();
    testing_support::write_file(broken, testing_support::read_file(rw2).substr(0, 4096));
    // A new thread has no LibRaw object left over from earlier files, which makes its result the
    // reference. `out` is read only after join(), so the two threads never touch it at once. `fn`
    // must not throw: an exception leaving a thread ends the process.
    const auto on_fresh_thread = [](auto fn) {
        cv::Mat out;
        std::thread([&] { out = fn(); }).join();
        return out;
    };
    const std::string dng = testing_support::small_dng(1024, 768);
    const auto half = [&] {
        const auto* data = reinterpret_cast<const unsigned char*>(dng.data());
        return imaging::raw::half_size(data, dng.size()).bgr;
    };
    const auto cell = [](const std::string& p) {
        // The callable owns a copy of the path, so it can run later and on another thread.
        return [p] { return imaging::decode_thumbnail(p, 120); };
    };
    const cv::Mat half_alone = on_fresh_thread(half);
    const cv::Mat rw2_alone = on_fresh_thread(cell(rw2)), raf_alone = on_fresh_thread(cell(raf));
    // All these calls share one thread on purpose. The order puts a full-size file after a
    // half-size decode, and a good file after a failed open; the second round repeats the first to
    // show that the failure left nothing behind.
    std::thread([&] {
        EXPECT_EQ(cv::norm(cell(raf)(), raf_alone, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(half(), half_alone, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(cell(rw2)(), rw2_alone, cv::NORM_INF), 0);
        EXPECT_THROW(imaging::decode_thumbnail(broken, 120), imaging::Error);
        EXPECT_EQ(cv::norm(cell(raf)(), raf_alone, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(half(), half_alone, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(cell(rw2)(), rw2_alone, cv::NORM_INF), 0);
    }).join();
}
