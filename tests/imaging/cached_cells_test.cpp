// The pools and the refiner with a cache of exact cells: what they find is handed out without a
// decode, byte for byte what was kept; what they decode exactly is kept, previews are not.
#include "imaging/fixtures.h"
#include "imaging/thumbnail_pool.h"
#include "imaging/thumbnail_refiner.h"
#include "support/exif_app1.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <map>

using namespace imaging;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

struct Cell {
    std::vector<unsigned char> bytes;
    bool preview = false;
    FrameFacts facts;
};

// Drains the pool until next() comes back empty and keys the results by path, so the order in
// which they arrive does not matter. An error fails the test without ending the drain, and a
// result without a cell is left out, so that a later at() on its path throws.
std::map<std::string, Cell> cells_of(ThumbnailPool& pool) {
    std::map<std::string, Cell> out;
    while (auto r = pool.next()) {
        EXPECT_TRUE(r->error.empty()) << r->error;
        if (r->compact)
            out[r->path] = {*r->compact, r->preview, r->facts};
    }
    return out;
}

class CachedCellsTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Declared after dir, whose path the initialiser uses, and before strip, which is made from
    // this pointer. Members are destroyed in reverse, so the fixture's handles go before its
    // directory does.
    std::shared_ptr<cache::CellCache> cells =
        std::make_shared<cache::CellCache>((dir / "cache" / "cells.sqlite").string());
    CellCacheUse strip{cells, cache::Cell::strip};

    std::string write(const std::string& name, const std::vector<unsigned char>& bytes) {
        fixtures::write_bytes(dir / name, bytes);
        return (dir / name).string();
    }
};

} // namespace

TEST_F(CachedCellsTest, ExactCellsKeptAreFoundWithoutDecodingAndPreviewsAreRefinedFirst) {
    const cv::Mat photo = fixtures::photo_like(640, 480, 4);
    const std::vector<std::string> paths = {
        write("a.jpg", exif_app1::with_preview(fixtures::encode(photo, ".jpg"),
                                               exif_app1::camera_preview(photo))),
        write("b.jpg", fixtures::encode(photo, ".jpg")),
        write("c.png", fixtures::encode(fixtures::photo_like(300, 200, 5), ".png")),
    };
    std::map<std::string, Cell> first;
    {
        ThumbnailPool pool(paths, 120, 2, 0, {true, true, true, strip});
        first = cells_of(pool);
    }
    ASSERT_EQ(first.size(), 3u);
    EXPECT_TRUE(first[paths[0]].preview);
    cells->flush();
    // Only the exact cells were kept: the photo with a preview is still decoded.
    size_t before = cells_decoded();
    {
        ThumbnailPool pool(paths, 120, 2, 0, {true, true, true, strip});
        const auto again = cells_of(pool);
        // Three photos, one decode: b.jpg and c.png come from the cache, while a.jpg gave a
        // preview, which was not kept, and gives one again.
        EXPECT_EQ(cells_decoded() - before, 1u);
        EXPECT_TRUE(again.at(paths[0]).preview);
        EXPECT_EQ(again.at(paths[1]).bytes, first[paths[1]].bytes);
    }
    // Its refining keeps the exact cell.
    std::vector<unsigned char> refined;
    FrameFacts refined_facts;
    {
        ThumbnailRefiner refiner({{0, paths[0]}}, 120, 1, nullptr, 0, strip);
        auto r = refiner.next();
        ASSERT_TRUE(r && r->compact) << (r ? r->error : "");
        refined = *r->compact;
        refined_facts = r->facts;
    }
    cells->flush();
    before = cells_decoded();
    ThumbnailPool pool(paths, 120, 2, 0, {true, true, true, strip});
    const auto last = cells_of(pool);
    EXPECT_EQ(cells_decoded(), before) << "a cell kept was decoded again";
    for (const auto& path : paths)
        EXPECT_FALSE(last.at(path).preview) << path;
    EXPECT_EQ(last.at(paths[0]).bytes, refined);
    EXPECT_EQ(last.at(paths[1]).bytes, first[paths[1]].bytes);
    EXPECT_EQ(last.at(paths[2]).bytes, first[paths[2]].bytes);
    // The measures for the bursts come with the cells, as the decode made them.
    ASSERT_TRUE(refined_facts.hash && refined_facts.sharpness);
    EXPECT_EQ(last.at(paths[0]).facts.hash, refined_facts.hash);
    EXPECT_EQ(last.at(paths[0]).facts.sharpness, refined_facts.sharpness);
    for (const auto& path : {paths[1], paths[2]}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(first[path].facts.hash);
        EXPECT_EQ(last.at(path).facts.hash, first[path].facts.hash);
        EXPECT_EQ(last.at(path).facts.sharpness, first[path].facts.sharpness);
    }
    // A cell kept without its measures (by a pass that takes none) is decoded again where they
    // are wanted.
    const auto key = cache::file_key(paths[1]);
    // The entry is dropped first, so that the cell put next, with the same bytes but no facts,
    // does not meet the measures kept before. The bytes go in as a copy because first is still
    // compared against below.
    cells->forget(paths[1]);
    cells->put(*key, cache::Cell::strip, std::vector<unsigned char>(first[paths[1]].bytes));
    cells->flush();
    {
        const size_t was = cells_decoded();
        ThumbnailPool again({paths[1]}, 120, 1, 0, {true, true, true, strip});
        const auto got = cells_of(again);
        EXPECT_EQ(cells_decoded() - was, 1u);
        EXPECT_EQ(got.at(paths[1]).facts.hash, first[paths[1]].facts.hash);
    }
    // The refiner below is to find the cell the pool above has just decoded again, so the cache is
    // flushed before the count is taken.
    cells->flush();
    before = cells_decoded();
    // The refiner, too, takes a kept cell instead of decoding.
    ThumbnailRefiner refiner({{0, paths[1]}}, 120, 1, nullptr, 0, strip);
    auto r = refiner.next();
    ASSERT_TRUE(r && r->compact);
    EXPECT_EQ(*r->compact, first[paths[1]].bytes);
    EXPECT_EQ(cells_decoded(), before);
}

TEST_F(CachedCellsTest, StripAndAlbumCellsAreKeptApartAndACellOfAnotherSideIsNotUsed) {
    const std::vector<std::string> paths = {
        write("a.png", fixtures::encode(fixtures::photo_like(300, 200, 1), ".png"))};
    // Runs one pool over the single photo and returns how many decodes it took. The flush comes
    // before the next call looks for the cell, so the calls below build on each other and their
    // order matters.
    const auto decoded_by = [&](int side, CellCacheUse use) {
        const size_t before = cells_decoded();
        ThumbnailPool pool(paths, side, 1, 0, {false, true, false, use});
        auto got = cells_of(pool);
        cells->flush();
        EXPECT_TRUE(compact_of_side(got.at(paths[0]).bytes, side));
        return cells_decoded() - before;
    };
    // The first call finds an empty cache. The second finds a strip cell of 120 pixels where 100
    // are asked for, and decodes. The third decodes although a strip cell of 100 is there by now,
    // since album cells are looked up apart; the fourth finds the album cell the third one kept.
    EXPECT_EQ(decoded_by(120, strip), 1u);
    EXPECT_EQ(decoded_by(100, {cells, cache::Cell::strip}), 1u) << "a 120-pixel cell was used";
    EXPECT_EQ(decoded_by(100, {cells, cache::Cell::album}), 1u);
    EXPECT_EQ(decoded_by(100, {cells, cache::Cell::album}), 0u);
    // An empty CellCacheUse names no cache, so the photo is decoded though a cell of this side is
    // kept.
    EXPECT_EQ(decoded_by(100, {}), 1u);
}

TEST_F(CachedCellsTest, APhotoFoundGoneLosesItsEntry) {
    const std::string path =
        write("gone.png", fixtures::encode(fixtures::photo_like(64, 64, 2), ".png"));
    // Taken while the file exists, because the same key is looked up again after the file is gone.
    const auto key = cache::file_key(path);
    {
        ThumbnailPool pool({path}, 120, 1, 0, {false, true, false, strip});
        cells_of(pool);
    }
    cells->flush();
    // Without this check the last expectation would also pass if the cell had never been kept.
    ASSERT_TRUE(cells->find(*key));
    fs::remove(path);
    ThumbnailPool pool({path}, 120, 1, 0, {false, true, false, strip});
    // Read directly and not through cells_of, which would report the expected error as a failure.
    auto r = pool.next();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error.empty());
    cells->flush();
    EXPECT_FALSE(cells->find(*key));
}

TEST(CompactOfSide, TellsTheSideFromTheHeaderAndRefusesWhatIsNoCell) {
    const cv::Mat thumb = fixtures::photo_like(120, 120, 3);
    cv::Mat noise(120, 120, CV_8UC3);
    cv::randu(noise, 0, 256);
    for (const cv::Mat& m : {thumb, noise}) { // PNG, and the raw form noise takes
        const auto c = compact(m);
        EXPECT_TRUE(compact_of_side(c, 120));
        EXPECT_FALSE(compact_of_side(c, 100));
    }
    auto cut = compact(noise);
    // One byte short: the start of the data still fits a 120-pixel cell but the length no longer
    // does, so a look at the side alone would not be enough.
    cut.pop_back();
    EXPECT_FALSE(compact_of_side(cut, 120));
    EXPECT_FALSE(compact_of_side({}, 120));
    EXPECT_FALSE(compact_of_side(std::vector<unsigned char>(64, 'x'), 120));
}

TEST_F(CachedCellsTest, ACellFoundBringsTheCaptureTimeAndMeasuresOfItsDecode) {
    // A JPEG whose EXIF block says when it was taken.
    auto jpeg = fixtures::encode(fixtures::photo_like(800, 600, 6), ".jpg");
    const std::string tiff = testing_support::capture_time_tiff("2026:05:04 10:11:12", "25");
    // An APP1 segment: the marker FF E1, two length bytes filled in below, then the Exif signature
    // with its two zero bytes, which the TIFF data follows.
    std::vector<unsigned char> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // The length counts its own two bytes but not the marker, hence size minus 2, high byte first.
    // A vector of 300 bytes would give 298, stored as 01 2A.
    app1[2] = static_cast<unsigned char>((app1.size() - 2) >> 8);
    app1[3] = static_cast<unsigned char>((app1.size() - 2) & 0xFF);
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    const std::vector<std::string> paths = {write("dated.jpg", jpeg)};
    const auto once = [&] {
        ThumbnailPool pool(paths, 120, 1, 0, {true, true, true, strip});
        auto got = cells_of(pool);
        cells->flush();
        return got.at(paths[0]).facts;
    };
    const FrameFacts decoded = once();
    // Empty facts would compare equal below, so the decode must first have given all three.
    ASSERT_TRUE(decoded.time && decoded.hash && decoded.sharpness);
    const size_t before = cells_decoded();
    const FrameFacts found = once();
    EXPECT_EQ(cells_decoded(), before);
    EXPECT_EQ(found.time, decoded.time);
    EXPECT_EQ(found.hash, decoded.hash);
    EXPECT_EQ(found.sharpness, decoded.sharpness);
}
