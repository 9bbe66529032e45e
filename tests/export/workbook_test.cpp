// The workbook's contents, read back with openpyxl.
#include "export/fixtures.h"
#include "export/workbook.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace fs = std::filesystem;
using namespace export_tests;
using exporting::Album;
using exporting::Request;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

// Photos and the workbook share one fresh folder per test, so a snapshot of dir shows anything
// extra that an export leaves behind. request() leaves the other options at their defaults.
class WorkbookTest : public ::testing::Test {
  protected:
    Request request(std::vector<Album> albums) {
        Request r;
        r.albums = std::move(albums);
        r.folder_path = dir.path().string();
        r.xlsx_path = (dir / "out.xlsx").string();
        return r;
    }
    std::string photo(const std::string& name, int seed = 0) {
        return put(dir.path(), name, encode(pattern(40, 30, seed), ".jpg"));
    }

    TempDir dir;
};

// photo_rows is the number of rows expected below the header, so the sheet must end at row
// photo_rows + 1 and hold one picture per photo row. With 0 the loop does not run and the header
// is still checked.
void expect_layout(const Readback& rb, int photo_rows) {
    EXPECT_EQ(rb.sheets, std::vector<std::string>{"Sheet"});
    EXPECT_EQ(rb.cells.at("A1"), "图片缩略图");
    EXPECT_EQ(rb.cells.at("B1"), "相册名称");
    EXPECT_EQ(rb.cells.at("C1"), "图片名称");
    for (char col : {'A', 'B', 'C'}) {
        EXPECT_EQ(rb.col_width.at(col), 40.0) << col;
        EXPECT_TRUE(rb.col_custom.at(col)) << col;
    }
    EXPECT_FALSE(rb.col_custom.at('D')) << "other columns keep the default";
    EXPECT_EQ(rb.row_height.at(1), 0.0) << "header row keeps the default height";
    EXPECT_FALSE(rb.row_custom.at(1));
    for (int r = 2; r <= photo_rows + 1; ++r) {
        EXPECT_EQ(rb.row_height.at(r), 82.0) << r;
        EXPECT_TRUE(rb.row_custom.at(r)) << r;
    }
    EXPECT_EQ(rb.max_row, photo_rows + 1);
    ASSERT_EQ(rb.pictures.size(), static_cast<size_t>(photo_rows));
}

// The drawn size in pixels of a picture in its 80 x 80 box.
struct Drawn {
    int width, height;
};

// Picture i belongs to sheet row i + 2 (0-based anchor row i + 1); it is drawn `drawn` pixels
// large, centred in the 80 x 80 box at the cell's top-left corner.
void expect_picture_at(const Picture& p, int sheet_row, Drawn drawn) {
    EXPECT_EQ(p.col, 0);
    EXPECT_EQ(p.row, sheet_row - 1);
    // The space left in the box is halved in whole pixels before 9525 turns pixels into the
    // drawing's units. A picture of 48 x 80 starts (80 - 48) / 2 * 9525 = 152400 from the left; at
    // a height of 51 the half of 29 is cut to 14.
    EXPECT_EQ(p.col_off, (80 - drawn.width) / 2 * 9525);
    EXPECT_EQ(p.row_off, (80 - drawn.height) / 2 * 9525);
    EXPECT_EQ(p.edit_as, "oneCell");
    EXPECT_EQ(p.cx, drawn.width * 9525L);
    EXPECT_EQ(p.cy, drawn.height * 9525L);
    // The 80 px picture fits inside its 40-character, 82-point cell.
    EXPECT_EQ(p.to_col, 0);
    EXPECT_EQ(p.to_row, sheet_row - 1);
}

TEST_F(WorkbookTest, NothingToExportStillSavesTheHeaderRow) {
    const std::string skipped = photo("upper.PNG");
    // Three ways to end up with no rows: no album, albums without photos, and an album whose names
    // are all skipped. Extensions are matched by case and spelling, so ".PNG" and ".jpeg" do not
    // count although JPEG data is behind both names.
    const std::vector<std::vector<Album>> cases = {
        {},
        {{"empty", {}}, {"also empty", {}}},
        {{"only skipped names", {skipped, photo("x.jpeg")}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto r = request(cases[i]);
        // Removes the last round's workbook, so that the one read back must come from this export.
        fs::remove(r.xlsx_path);
        auto report = exporting::write_selection(r);
        EXPECT_EQ(report.rows, 0);
        auto rb = read_workbook(r.xlsx_path);
        expect_layout(rb, 0);
        // Just the three header cells: the names of albums without rows do not appear.
        EXPECT_EQ(rb.cells.size(), 3u);
    }
}

TEST_F(WorkbookTest, OneRowPerPhotoInAlbumOrder) {
    const auto x = photo("x.JPG", 1), z = photo("z.JPG", 3);
    const auto y = put(dir.path(), "y.png", encode(pattern(30, 50, 2), ".png"));
    // x.JPG is in both albums and gets a row in each. B lists z before x, so the expected cells
    // show that rows follow the album's own order and not the file names.
    auto r = request({{"A", {x, y}}, {"B", {z, x}}});
    auto report = exporting::write_selection(r);
    EXPECT_EQ(report.rows, 4);
    EXPECT_TRUE(report.renamed_copies.empty());

    auto rb = read_workbook(r.xlsx_path);
    expect_layout(rb, 4);
    const std::map<std::string, std::string> expected = {
        {"A1", "图片缩略图"}, {"B1", "相册名称"}, {"C1", "图片名称"}, // header
        {"B2", "A"},          {"C2", "A/x.JPG"},  {"B3", "A"},        {"C3", "A/y.png"},
        {"B4", "B"},          {"C4", "B/z.JPG"},  {"B5", "B"},        {"C5", "B/x.JPG"},
    };
    EXPECT_EQ(rb.cells, expected);
    const std::vector<std::string> sources = {x, y, z, x};
    // The longer side fills 80 px: a 40 x 30 photo becomes 80 x 60, and the 30 x 50 one becomes 30
    // * 80 / 50 = 48 wide and 80 high.
    const std::vector<Drawn> drawn = {{80, 60}, {48, 80}, {80, 60}, {80, 60}};
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        expect_picture_at(rb.pictures[i], static_cast<int>(i) + 2, drawn[i]);
        EXPECT_EQ(rb.pictures[i].bytes, read_file(sources[i]));
    }
    // Nothing but the workbook is left beside it: no temporary file, no album folder.
    EXPECT_EQ(snapshot(dir.path()).size(), 4u);
}

TEST_F(WorkbookTest, ExportsExactlyTheNamesTheImportAccepts) {
    // A skipped photo leaves no gap: the next one takes its row.
    auto r = request(
        {{"A", {photo("skip.PNG"), photo("IMG_1.jpg"), photo("skip.jpeg"), photo("IMG_2.JPG")}}});
    EXPECT_EQ(exporting::write_selection(r).rows, 2);
    auto rb = read_workbook(r.xlsx_path);
    expect_layout(rb, 2);
    EXPECT_EQ(rb.cells.at("C2"), "A/IMG_1.jpg");
    EXPECT_EQ(rb.cells.at("C3"), "A/IMG_2.JPG");
}

// libxlsxwriter scales pictures by the resolution stored in the file; the drawn size must not
// depend on it, only on the photo's proportions.
TEST_F(WorkbookTest, PictureKeepsItsProportionsInThe80By80BoxWhateverItsResolution) {
    const cv::Mat img = pattern(64, 48, 5);
    struct Case {
        std::string name, bytes;
        Drawn drawn;
    };
    // The photos made from img are 64 x 48 and must be drawn 80 x 60, enlarged by 1.25, whatever
    // density they carry. JPEG densities are per inch with unit 1 and per centimetre with unit 2,
    // those of the PNGs per metre: 118 per centimetre and 11811 per metre are both about 300 dpi,
    // 2835 per metre about 72.
    const std::vector<Case> photos = {
        {"plain.jpg", encode(img, ".jpg"), {80, 60}},
        {"dpi72.jpg", jpeg_with_density(img, 1, 72, 72), {80, 60}},
        {"dpi300.jpg", jpeg_with_density(img, 1, 300, 300), {80, 60}},
        {"dpi300x72.jpg", jpeg_with_density(img, 1, 300, 72), {80, 60}},
        {"dpcm118.jpg", jpeg_with_density(img, 2, 118, 118), {80, 60}},
        {"progressive.jpg",
         [&] {
             std::vector<uchar> b;
             cv::imencode(".jpg", img, b, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
             return std::string(b.begin(), b.end());
         }(),
         {80, 60}},
        {"plain.png", encode(img, ".png"), {80, 60}},
        {"dpi300.png", png_with_phys(img, 11811, 11811), {80, 60}},
        {"dpi72x300.png", png_with_phys(img, 2835, 11811), {80, 60}},
        {"gif-named.png", tiny_gif(), {80, 80}},
        {"wide.jpg", encode(pattern(400, 20, 6), ".jpg"), {80, 4}},
        {"tall.png", encode(pattern(7, 300, 7), ".png"), {1, 80}}, // 1.87 px: at least one
        {"square.png", encode(pattern(90, 90, 7), ".png"), {80, 80}},
        {"odd.jpg", encode(pattern(70, 45, 7), ".jpg"), {80, 51}}, // 51.4: truncated, offset 14
        {"big.JPG", encode(pattern(4000, 3000, 8), ".jpg"), {80, 60}},
    };
    std::vector<std::string> paths;
    for (const auto& c : photos)
        paths.push_back(put(dir.path(), c.name, c.bytes));
    auto r = request({{"A", paths}});
    exporting::write_selection(r);

    auto rb = read_workbook(r.xlsx_path);
    expect_layout(rb, static_cast<int>(paths.size()));
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(photos[i].name);
        expect_picture_at(rb.pictures[i], static_cast<int>(i) + 2, photos[i].drawn);
        // Even the 4000 x 3000 photo goes in at full size; scaling belongs to the drawing, not to
        // the embedded file.
        EXPECT_EQ(rb.pictures[i].bytes, photos[i].bytes) << "the photo's own bytes";
    }
    // Entry 9 is "gif-named.png": the format follows the content, not the extension.
    EXPECT_EQ(rb.pictures[9].format, "gif");
}

// The names pass the extension filter while the content is BMP and TIFF, so the exporter has to
// convert. The embedded bytes then differ from the source, which is why this test compares pixels
// instead.
TEST_F(WorkbookTest, OtherFormatsAreEmbeddedAsPng) {
    const cv::Mat img = pattern(50, 40, 9);
    const std::vector<std::pair<std::string, std::string>> photos = {
        {"bmp.JPG", encode(img, ".bmp")},
        {"tiff.png", encode(img, ".tiff")},
    };
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : photos)
        paths.push_back(put(dir.path(), name, bytes));
    auto r = request({{"A", paths}});
    exporting::write_selection(r);

    auto rb = read_workbook(r.xlsx_path);
    expect_layout(rb, 2);
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(photos[i].first);
        const auto& p = rb.pictures[i];
        expect_picture_at(p, static_cast<int>(i) + 2, {80, 64});
        EXPECT_EQ(p.format, "png");
        EXPECT_EQ(p.bytes.substr(0, 4), "\x89PNG");
        std::vector<uchar> buf(p.bytes.begin(), p.bytes.end());
        cv::Mat back = cv::imdecode(buf, cv::IMREAD_COLOR);
        ASSERT_FALSE(back.empty());
        // NORM_INF is the largest difference in any channel of any pixel, so 0 means that the
        // whole picture came through unaltered.
        EXPECT_EQ(cv::norm(back, img, cv::NORM_INF), 0.0) << "lossless conversion";
    }
}

TEST_F(WorkbookTest, PrintsAllColumnsOnAPageWidthUnderARepeatedFrozenFilteredHeader) {
    // Three photos plus the header give the filter range A1:C4 that the script looks for.
    auto r = request({{"A", {photo("a.JPG", 1), photo("b.JPG", 2)}}, {"B", {photo("c.JPG", 3)}}});
    exporting::write_selection(r);
    // The parts as the spreadsheet programs read them.
    auto x = testing_support::run_python(
        "import re, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "sheet = z.read('xl/worksheets/sheet1.xml').decode()\n"
        "book = z.read('xl/workbook.xml').decode()\n"
        "for pattern in [r'<pageSetUpPr fitToPage=\"1\"/>', r'<pageSetup [^>]*fitToHeight=\"0\"',\n"
        "                r'<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" "
        "state=\"frozen\"/>',\n"
        "                r'<autoFilter ref=\"A1:C4\"/>']:\n"
        "    print(bool(re.search(pattern, sheet)))\n"
        "print(bool(re.search(r'<pageSetup [^>]*fitToWidth=\"0\"', sheet)))\n"
        "print(bool(re.search(r'_xlnm.Print_Titles[^>]*>Sheet!\\$1:\\$1<', book)))\n",
        {r.xlsx_path});
    ASSERT_EQ(x.status, 0) << x.output;
    // The one False is wanted: fitToWidth="0" would lift the limit on the width, and its absence
    // leaves the default of one page. fitToHeight="0" on the other hand has to be there, so that
    // long lists run over as many pages as they need instead of shrinking onto one.
    EXPECT_EQ(x.output, "True\nTrue\nTrue\nTrue\nFalse\nTrue\n")
        << "fit to page, any height, frozen header, filter, one page wide, header on every page";
    // The texts and cells are those of any workbook.
    auto rb = read_workbook(r.xlsx_path);
    expect_layout(rb, 3);

    // LibreOffice prints it: at full size the three 40-character columns are wider than a
    // page, fitted to the width a few rows take one page.
    const char* soffice = "/usr/bin/soffice";
    // The checks of the XML parts have run by now, so a machine without LibreOffice loses just the
    // print check.
    if (!fs::exists(soffice))
        GTEST_SKIP() << "LibreOffice is not installed";
    // A profile of its own keeps the conversion apart from the user's settings and from a
    // LibreOffice that is already running on the default profile.
    TempDir profile;
    auto pdf = testing_support::run_program(
        {soffice, "-env:UserInstallation=file://" + profile.path().string(), "--headless",
         "--convert-to", "pdf", "--outdir", dir.path().string(), r.xlsx_path});
    ASSERT_EQ(pdf.status, 0) << pdf.output;
    const std::string bytes = read_file(dir / "out.pdf");
    size_t pages = 0;
    // Page objects are counted by their type entry in the raw PDF. "/Type/Page" also matches the
    // start of "/Type/Pages", the nodes of the page tree, so the comparison over 11 characters
    // leaves those out.
    for (size_t at = bytes.find("/Type/Page"); at != std::string::npos;
         at = bytes.find("/Type/Page", at + 1))
        if (bytes.compare(at, 11, "/Type/Pages") != 0)
            ++pages;
    EXPECT_EQ(pages, 1u);
}

TEST_F(WorkbookTest, NamesWithSpecialCharactersAreKeptExactly) {
    const std::string album = "相册 [1] ${x}; \"q\" \\ % 😀";
    const std::string name = "照片 [a] {b} $c; \"d\" \\e %f 🎉.JPG";
    const auto p = photo(name);
    auto r = request({{album, {p}}});
    r.xlsx_path = (dir / "结果 [1] $x;%.xlsx").string();
    exporting::write_selection(r);

    auto rb = read_workbook(r.xlsx_path);
    expect_layout(rb, 1);
    EXPECT_EQ(rb.cells.at("B2"), album);
    EXPECT_EQ(rb.cells.at("C2"), album + "/" + name);
    EXPECT_EQ(rb.pictures[0].bytes, read_file(p));
}

// Linux file names are bytes: control characters and broken UTF-8 must not corrupt the XML.
TEST_F(WorkbookTest, NamesThatAreNotCleanTextStillGiveAReadableWorkbook) {
    const auto control = photo("ctl\x01.JPG");
    const auto broken = photo("bad\xff\xc3.JPG");
    const auto surrogate = photo("sur\xed\xa0\x80.JPG");
    auto r = request({{"A\x02", {control}}, {"B", {broken, surrogate}}});
    exporting::write_selection(r);

    auto rb = read_workbook(r.xlsx_path);
    expect_layout(rb, 3);
    // Each byte that cannot be decoded becomes one U+FFFD: two for \xff\xc3, three for the
    // surrogate's \xed\xa0\x80. The substitution concerns the cell text; the photo is still opened
    // under its real bytes, as the picture check below shows.
    EXPECT_EQ(rb.cells.at("C3"), "B/bad\uFFFD\uFFFD.JPG");
    EXPECT_EQ(rb.cells.at("C4"), "B/sur\uFFFD\uFFFD\uFFFD.JPG");
    EXPECT_EQ(rb.pictures[1].bytes, read_file(broken));
}

TEST_F(WorkbookTest, ReplacesAnEarlierWorkbookAtThePath) {
    auto r = request({{"A", {photo("a.JPG")}}});
    // Not a workbook at all, so reading the result back proves a full replacement.
    testing_support::write_file(r.xlsx_path, "an older workbook");
    // 0640 differs from the 0644 that a new file commonly gets, so a workbook created afresh with
    // default permissions would show.
    fs::permissions(r.xlsx_path, fs::perms(0640));
    exporting::write_selection(r);
    expect_layout(read_workbook(r.xlsx_path), 1);
    EXPECT_EQ(fs::status(r.xlsx_path).permissions(), fs::perms(0640)) << "mode kept";
}

} // namespace

namespace {

// Each zip entry of the workbook: name, compression method, sizes and whether its local header
// carries a zip64 extra field; and testzip()'s verdict on the CRCs.
const char* zip_script = R"PY(
import json, struct, sys, zipfile
out = {"entries": []}
with open(sys.argv[1], "rb") as f:
    raw = f.read()
with zipfile.ZipFile(sys.argv[1]) as z:
    out["bad"] = z.testzip() or ""
    for i in z.infolist():
        o = i.header_offset
        name_len, extra_len = struct.unpack("<HH", raw[o + 26:o + 30])
        extra = raw[o + 30 + name_len:o + 30 + name_len + extra_len]
        ids, k = [], 0
        while k + 4 <= len(extra):
            hid, size = struct.unpack("<HH", extra[k:k + 4])
            ids.append(hid)
            k += 4 + size
        out["entries"].append({"name": i.filename, "method": i.compress_type,
                               "size": i.file_size, "stored_size": i.compress_size,
                               "zip64": 1 in ids})
print(json.dumps(out))
)PY";

} // namespace

// The photos are already compressed: they are stored as they are, and only the XML parts are
// deflated. Zip64 headers stay, for selections over 4 GiB.
TEST_F(WorkbookTest, PicturesAreStoredAndTheOtherPartsDeflated) {
    const cv::Mat img = pattern(60, 40, 11);
    const std::vector<std::pair<std::string, std::string>> photos = {
        {"a.JPG", encode(img, ".jpg")},
        {"b.png", encode(img, ".png")},
        {"c.png", tiny_gif()},
        {"d.jpg", encode(pattern(60, 40, 12), ".bmp")}, // embedded as a PNG made here
    };
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : photos)
        paths.push_back(put(dir.path(), name, bytes));
    auto r = request({{"A", paths}});
    exporting::write_selection(r);

    auto result = testing_support::run_python(zip_script, {r.xlsx_path});
    ASSERT_EQ(result.status, 0);
    auto j = nlohmann::json::parse(result.output);
    // testzip() returns the name of the first damaged entry or None, which the script turns into
    // "".
    EXPECT_EQ(j["bad"], "") << "an entry whose CRC does not match";
    constexpr int stored = 0, deflated = 8;
    std::vector<std::string> media;
    int xml_parts = 0;
    for (const auto& e : j["entries"]) {
        const std::string name = e["name"];
        SCOPED_TRACE(name);
        // The script looks for extra field id 1 in the entry's local header. It has to be there
        // even though these entries are far too small to need it.
        EXPECT_TRUE(e["zip64"].get<bool>());
        if (name.rfind("xl/media/", 0) == 0) {
            media.push_back(name);
            EXPECT_EQ(e["method"], stored);
            EXPECT_EQ(e["stored_size"], e["size"]);
        } else {
            ++xml_parts;
            EXPECT_EQ(e["method"], deflated);
        }
    }
    // A lower bound, so that the checks on deflated parts cannot pass by finding none.
    EXPECT_GE(xml_parts, 8);
    // Media parts are numbered in row order and take their extension from the content: c.png holds
    // a GIF and becomes image3.gif, d.jpg holds a BMP and ends up as image4.png.
    EXPECT_EQ(media, (std::vector<std::string>{"xl/media/image1.jpeg", "xl/media/image2.png",
                                               "xl/media/image3.gif", "xl/media/image4.png"}));
    // Stored means the photo's own bytes sit in the file, in one piece.
    const std::string file = read_file(r.xlsx_path);
    // The fourth photo is converted to PNG, so its source bytes are not in the workbook and the
    // loop stops at three.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NE(file.find(photos[i].second), std::string::npos) << photos[i].first;

    auto rb = read_workbook(r.xlsx_path);
    expect_layout(rb, 4);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(rb.pictures[i].bytes, photos[i].second) << photos[i].first;
    EXPECT_EQ(rb.pictures[3].format, "png");
}
