// Raw files in the export: the workbook's raw column, raw copies in the album folders, the
// picture of a raw file alone, and a pair whose JPEG is gone.
#include "export/fixtures.h"
#include "export/workbook.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

namespace fs = std::filesystem;
using namespace export_tests;
using exporting::Request;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

class RawsTest : public ::testing::Test {
  protected:
    // Sets neither copies nor raw files. A test that wants them sets `sound_on` and `raw_files` on
    // the result before run().
    Request request(std::vector<exporting::Album> albums) {
        Request r;
        r.albums = std::move(albums);
        r.folder_path = dir.path().string();
        r.xlsx_path = (dir / "out.xlsx").string();
        return r;
    }
    exporting::Report run(const Request& r) {
        std::ostringstream quiet;
        return exporting::write_selection(r, quiet);
    }
    std::string jpeg(const std::string& name, int seed) {
        return put(dir.path(), name, encode(pattern(48, 32, seed), ".jpg"));
    }
    // The content is a small DNG whatever `name` ends in. Tests also store it as .NEF, so there
    // the name alone tells one raw format from another.
    std::string dng(const std::string& name) {
        return put(dir.path(), name, testing_support::small_dng(64, 48));
    }
    // The range of the sheet's filter, as the spreadsheet programs read it.
    std::string filter_range(const std::string& xlsx) {
        // Takes the filter from the sheet's XML itself. print() ends its output with a newline, so
        // the expected values end in "\n", and a sheet without a filter would give "\n" alone.
        auto x = testing_support::run_python(
            "import re, sys, zipfile\n"
            "sheet = zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml').decode()\n"
            "m = re.search(r'<autoFilter ref=\"([^\"]*)\"', sheet)\n"
            "print(m.group(1) if m else '')\n",
            {xlsx});
        EXPECT_EQ(x.status, 0) << x.output;
        return x.output;
    }
    TempDir dir;
};

TEST_F(RawsTest, TheRawColumnNamesEachPairsRawAndTheFilterCoversIt) {
    const auto pair = jpeg("IMG_1.JPG", 1);
    const auto raw = dng("IMG_1.NEF");
    const auto plain = jpeg("IMG_2.JPG", 2);
    const auto alone = dng("IMG_3.DNG");
    auto r = request({{"A", {pair, plain, alone}}});
    // Keyed by the JPEG's path. Only the JPEG is listed in the album; its raw file comes along
    // through this map.
    r.raw_files = {{pair, raw}};
    run(r);
    auto rb = read_workbook(r.xlsx_path);
    EXPECT_EQ(rb.cells.at("D1"), "原始文件");
    EXPECT_EQ(rb.cells.at("D2"), "A/IMG_1.NEF");
    // Readback holds non-empty cells only, so a JPEG without a raw file has no entry at D3 at all.
    // A raw file alone is named in both columns, as row 4 shows.
    EXPECT_EQ(rb.cells.count("D3"), 0u);
    EXPECT_EQ(rb.cells.at("C4"), "A/IMG_3.DNG");
    EXPECT_EQ(rb.cells.at("D4"), "A/IMG_3.DNG");
    EXPECT_EQ(filter_range(r.xlsx_path), "A1:D4\n") << "a sort keeps each raw with its photo";

    // Without a raw file the sheet keeps its three columns.
    r = request({{"A", {plain}}});
    run(r);
    EXPECT_EQ(read_workbook(r.xlsx_path).cells.count("D1"), 0u);
    EXPECT_EQ(filter_range(r.xlsx_path), "A1:C2\n");
}

TEST_F(RawsTest, RawCopiesAreTheRawFilesAsTheyAreBesideReencodedJpegs) {
    const auto pair = jpeg("IMG_1.JPG", 1);
    const auto raw = dng("IMG_1.NEF");
    const auto alone = dng("IMG_3.DNG");
    auto r = request({{"A", {pair, alone}}});
    r.raw_files = {{pair, raw}};
    r.sound_on = true;
    auto report = run(r);
    // The pair gives two copies, its JPEG and its raw file, and the raw file alone gives one: 2 +
    // 1 = 3.
    EXPECT_EQ(report.copies, 3);
    EXPECT_EQ(read_file(dir / "A" / "IMG_1.NEF"), read_file(raw));
    EXPECT_EQ(read_file(dir / "A" / "IMG_3.DNG"), read_file(alone)) << "no preview in its place";
    // The bytes FF D8 FF open a JPEG. Together with the next check this shows a real JPEG that is
    // not simply the source's bytes.
    EXPECT_EQ(read_file(dir / "A" / "IMG_1.JPG").rfind("\xff\xd8\xff", 0), 0u);
    EXPECT_NE(read_file(dir / "A" / "IMG_1.JPG"), read_file(pair)) << "re-encoded";
}

TEST_F(RawsTest, ARawAlonesPictureIsItsUprightPreviewReducedWhenAsked) {
    const fs::path raw = dir / "P1.RW2";
    testing_support::copy_raw_fixture("Panasonic.rw2", raw);
    for (bool small : {false, true}) {
        SCOPED_TRACE(small ? "small pictures" : "full pictures");
        auto r = request({{"A", {raw.string()}}});
        r.small_pictures = small;
        run(r);
        auto rb = read_workbook(r.xlsx_path);
        ASSERT_EQ(rb.pictures.size(), 1u);
        EXPECT_EQ(rb.pictures[0].format, "jpeg");
        const std::string& bytes = rb.pictures[0].bytes;
        const cv::Mat got = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()),
                                         cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        // The preview is 1616 x 1080. Reduced to 320 wide, its height is 320 * 1080 / 1616 =
        // 213.86, cut to 213.
        EXPECT_EQ(got.size(), small ? cv::Size(320, 213) : cv::Size(1616, 1080));
        // Proportions kept in the 80 x 80 box.
        EXPECT_EQ(rb.pictures[0].cx, 80 * 9525);
        // 80 * 1080 / 1616 = 53.5, drawn as 53 pixels. A pixel at 96 dpi is 914400 / 96 = 9525
        // EMU. Both passes expect the same drawn size, since only the embedded picture shrinks.
        EXPECT_EQ(rb.pictures[0].cy, 53 * 9525);
    }
}

TEST_F(RawsTest, APairWhoseJpegIsGoneIsExportedAsItsRawAndTheJpegNamed) {
    const auto pair = jpeg("IMG_1.JPG", 1);
    const auto raw = dng("IMG_1.NEF");
    const auto other = jpeg("IMG_2.JPG", 2);
    auto r = request({{"A", {pair, other}}});
    r.raw_files = {{pair, raw}};
    r.sound_on = true;
    run(r);
    // Kept from the first run, which still had the JPEG. The second run has no source to make this
    // copy from again, so it must neither overwrite nor remove it.
    const std::string earlier_copy = read_file(dir / "A" / "IMG_1.JPG");
    fs::remove(pair);
    auto report = run(r);
    EXPECT_EQ(report.missing_jpegs, std::vector<std::string>{pair});
    EXPECT_TRUE(report.unreadable.empty()) << "the photo is not lost";
    EXPECT_EQ(report.rows, 2);
    auto rb = read_workbook(r.xlsx_path);
    EXPECT_EQ(rb.cells.at("C2"), "A/IMG_1.NEF");
    EXPECT_EQ(rb.cells.at("D2"), "A/IMG_1.NEF");
    EXPECT_EQ(rb.cells.at("C3"), "A/IMG_2.JPG");
    EXPECT_EQ(read_file(dir / "A" / "IMG_1.NEF"), read_file(raw));
    EXPECT_EQ(read_file(dir / "A" / "IMG_1.JPG"), earlier_copy) << "maybe the last one there is";
    EXPECT_TRUE(report.removed_copies.empty());

    // Both gone: the photo cannot be read, as any other.
    fs::remove(raw);
    // With no raw file left to stand in, the pair moves from `missing_jpegs` to `unreadable`, and
    // it is named by its JPEG, the path the album lists.
    report = run(r);
    EXPECT_TRUE(report.missing_jpegs.empty());
    ASSERT_EQ(report.unreadable.size(), 1u);
    EXPECT_NE(report.unreadable[0].find("IMG_1.JPG"), std::string::npos);
}

} // namespace
