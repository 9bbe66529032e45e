// The album-folder copies made with the "按相册存储图片" option (sound_on).
#include "export/copy_manifest.h"
#include "export/fixtures.h"
#include "export/workbook.h"

#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace export_tests;
using exporting::Album;
using exporting::Request;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

// Runs whole exports into a temporary folder and checks the copies of photos placed in album
// folders. Each test puts photos on disk, builds a request from albums and their photo paths, runs
// it, and compares files, report and diagnostic lines. Expected bytes are made here by encoding
// the photo again, so a copy must match exactly. Many tests export several times in one folder,
// because a list kept in each album folder decides which files a later export may replace or
// remove. What that list does not vouch for belongs to the user and must survive.
bool is_jpeg(const std::string& bytes) {
    return bytes.rfind("\xff\xd8\xff", 0) == 0;
}

// The photo's pixels as OpenCV decodes them in colour, encoded as JPEG of quality 75.
std::string expected_copy(const std::string& photo) {
    std::vector<uchar> out;
    // Decoding in colour gives three channels, so alpha and metadata are gone before encoding.
    // Comparing bytes works because the same OpenCV encoder, with the same quality, makes both
    // sides; a change of either in the export breaks these tests.
    cv::imencode(".jpg", decode_file(photo), out, {cv::IMWRITE_JPEG_QUALITY, 75});
    return std::string(out.begin(), out.end());
}

// The names of the files in `dir`, the list of copies left out.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != exporting::CopyManifest::file_name)
            out.insert(e.path().filename().string());
    return out;
}

// The lines of the list of copies in `folder` that are not comments.
std::vector<std::string> list_lines(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& l : lines(read_file(folder / exporting::CopyManifest::file_name)))
        if (!l.empty() && l[0] != '#')
            out.push_back(l);
    return out;
}

// The name a list line records, when the line has the form every build of the export reads:
// "<size> <seconds>.<nanoseconds> <name>".
std::string listed_name(const std::string& line) {
    static const std::regex form(R"(^[0-9]+ [0-9]+\.[0-9]+ (.+)$)");
    std::smatch m;
    return std::regex_match(line, m, form) ? m[1].str() : std::string();
}

// Gives each test an empty photo folder and a separate output folder. Keeping them apart lets a
// test tell whether copies went under the photo folder or beside the workbook.
class AlbumCopiesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(photos);
        fs::create_directories(out);
    }
    // Fills in a request with album copies switched on. Tests change single fields afterwards,
    // such as folder_path or original_copies, before they pass it to run().
    Request request(std::vector<Album> albums) {
        Request r;
        r.albums = std::move(albums);
        r.folder_path = photos.string();
        r.sound_on = true;
        r.xlsx_path = (out / "out.xlsx").string();
        return r;
    }
    // Empties the stream before exporting, so the lines a test reads belong to its latest run
    // alone. Exporting errors pass through to the test.
    exporting::Report run(const Request& r) {
        diagnostics.str("");
        return exporting::write_selection(r, diagnostics);
    }

    // Must stay declared before photos and out: members are initialised in the order of
    // declaration, and both paths are built from it.
    TempDir dir;
    fs::path photos = dir / "photos";
    fs::path out = dir / "out";
    std::ostringstream diagnostics;
};

TEST_F(AlbumCopiesTest, CopyIsJpegUnderTheAlbumFolderWithThePhotosName) {
    const cv::Mat img = pattern(64, 48, 1);
    const auto png = put(photos, "IMG_2.png", encode(img, ".png"));
    const auto jpg = put(photos, "IMG_3.JPG", jpeg_with_metadata(img));
    auto report = run(request({{"B", {png, jpg}}}));
    EXPECT_EQ(report.rows, 2);
    EXPECT_TRUE(report.renamed_copies.empty());

    const fs::path copy_png = photos / "B" / "IMG_2.png";
    const fs::path copy_jpg = photos / "B" / "IMG_3.JPG";
    // Each copy gives two lines, the second with "save", and both carry its full path. The PNG's
    // pair comes first, as in the album.
    EXPECT_EQ(lines(diagnostics.str()), (std::vector<std::string>{
                                            "thumbnali pathy " + copy_png.string(),
                                            "thumbnali pathy save " + copy_png.string(),
                                            "thumbnali pathy " + copy_jpg.string(),
                                            "thumbnali pathy save " + copy_jpg.string(),
                                        }));
    for (const auto& [copy, source] : {std::pair{copy_png, png}, std::pair{copy_jpg, jpg}}) {
        SCOPED_TRACE(copy);
        const std::string bytes = read_file(copy);
        EXPECT_TRUE(is_jpeg(bytes)) << "JPEG content whatever the name";
        // These are the labels that open the EXIF and ICC segments of a JPEG. Encoding from pixels
        // alone leaves neither in the copy.
        EXPECT_EQ(bytes.find("Exif"), std::string::npos);
        EXPECT_EQ(bytes.find("ICC_PROFILE"), std::string::npos);
        EXPECT_EQ(bytes, expected_copy(source)) << "quality 75 of the photo's pixels";
    }
    // The workbook still embeds the photos' own files, not the copies.
    auto rb = read_workbook(out / "out.xlsx");
    // Two photos must be embedded before the first one is looked at; the ASSERT stops the test
    // instead of indexing an empty vector.
    ASSERT_EQ(rb.pictures.size(), 2u);
    EXPECT_EQ(rb.pictures[0].bytes, read_file(png));
    EXPECT_EQ(rb.cells.at("C2"), "B/IMG_2.png");
}

TEST_F(AlbumCopiesTest, WithOriginalCopiesEachCopyIsThePhotoFileItself) {
    const cv::Mat img = pattern(64, 48, 1);
    const auto png = put(photos, "IMG_2.png", palette_png(40, 30, {{0, 0, 255}, {9, 9, 9}}, true));
    const auto jpg = put(photos, "IMG_3.JPG", jpeg_with_metadata(img));
    auto r = request({{"B", {png, jpg}}, {"C", {jpg}}});
    r.original_copies = true;
    auto report = run(r);
    // One photo in two albums counts twice: two copies in B and one in C.
    EXPECT_EQ(report.copies, 3);
    EXPECT_EQ(read_file(photos / "B" / "IMG_2.png"), read_file(png)) << "a PNG stays a PNG";
    EXPECT_EQ(read_file(photos / "B" / "IMG_3.JPG"), read_file(jpg)) << "EXIF and ICC kept";
    EXPECT_EQ(read_file(photos / "C" / "IMG_3.JPG"), read_file(jpg));
    // Copying the file as it is still reports two lines for each of the three copies.
    EXPECT_EQ(lines(diagnostics.str()).size(), 6u);
}

TEST_F(AlbumCopiesTest, CopiesWhosePhotosLeftTheAlbumGoAndNothingElse) {
    const auto p1 = put(photos, "p1.JPG", encode(pattern(32, 32, 1), ".jpg"));
    const auto p2 = put(photos, "p2.JPG", encode(pattern(32, 32, 2), ".jpg"));
    const auto p3 = put(photos, "p3.JPG", encode(pattern(32, 32, 3), ".jpg"));
    fs::create_directories(photos / "A");
    const std::string own = "the user's own notes";
    put(photos / "A", "notes.txt", own);
    // This first run writes the copies and their lists; later runs can only recognise copies
    // recorded here. notes.txt was there before it and is in no list.
    run(request({{"A", {p1, p2}}, {"B", {p3}}}));
    // Makes sure the copy existed, otherwise its absence further down would prove nothing.
    ASSERT_TRUE(fs::exists(photos / "A" / "p2.JPG"));
    // A file of the user's that only has the name of a copy of an earlier export, and a copy
    // the user edited since: neither was written by us as it is now.
    put(photos / "B", "old.JPG", "not ours");
    const fs::path edited = photos / "B" / "p3.JPG";

    // p2 back to the strip, B emptied (its p3 copy edited by the user meanwhile).
    run(request({{"A", {p1}}, {"B", {p3}}}));
    // The edit has to come after the second run, which still has p3 in B, and before the third,
    // which drops it. The name is in B's list, but the content no longer matches.
    put(photos / "B", "p3.JPG", "edited by the user");
    // B is still in the request, though empty: that is how the export comes to look at its folder
    // for copies that have to go.
    auto report = run(request({{"A", {p1}}, {"B", {}}}));

    EXPECT_FALSE(fs::exists(photos / "A" / "p2.JPG"));
    EXPECT_TRUE(fs::exists(photos / "A" / "p1.JPG"));
    EXPECT_EQ(read_file(photos / "A" / "notes.txt"), own);
    EXPECT_EQ(read_file(edited), "edited by the user");
    EXPECT_EQ(read_file(photos / "B" / "old.JPG"), "not ours");
    std::set<std::string> in_a;
    for (auto& e : fs::directory_iterator(photos / "A"))
        in_a.insert(e.path().filename().string());
    // The exact set also shows that no temporary is left; apart from the copy and the user's notes
    // there is just the list itself.
    EXPECT_EQ(in_a,
              (std::set<std::string>{"p1.JPG", "notes.txt", exporting::CopyManifest::file_name}));
    EXPECT_TRUE(report.removed_copies.empty()) << "p2's copy went with the export before";

    // A photo that cannot be read now is left out of the export, but it is still in its album:
    // its earlier copy stays.
    const auto p4 = put(photos, "p4.JPG", encode(pattern(32, 32, 4), ".jpg"));
    run(request({{"A", {p1, p4}}}));
    // The source is gone but the request still names it, so the photo counts as unreadable rather
    // than as taken out of the album.
    fs::remove(p4);
    report = run(request({{"A", {p1, p4}}}));
    EXPECT_EQ(report.unreadable.size(), 1u);
    EXPECT_TRUE(report.removed_copies.empty());
    EXPECT_TRUE(fs::exists(photos / "A" / "p4.JPG"));
    report = run(request({{"A", {p1}}}));
    // Now p4 has left the album, and its copy goes although the source no longer exists. The
    // report gives the path relative to the photo folder.
    EXPECT_EQ(report.removed_copies, std::vector<std::string>{"A/p4.JPG"});
    EXPECT_FALSE(fs::exists(photos / "A" / "p4.JPG"));
}

TEST_F(AlbumCopiesTest, ExportingAgainReplacesTheEarlierCopies) {
    const auto p = put(photos, "a.JPG", encode(pattern(32, 32, 1), ".jpg"));
    run(request({{"A", {p}}}));
    // Each export lists the copy it wrote after the earlier ones' lines: the latest must count,
    // also from the third export on.
    for (int again = 2; again <= 4; ++again) {
        SCOPED_TRACE(again);
        const std::string before = read_file(photos / "A" / "a.JPG");
        // The width grows with each round, from 34 to 36, so every round's copy differs from the
        // one before and a copy left in place would be noticed.
        put(photos, "a.JPG", encode(pattern(32 + again, 32, again), ".jpg")); // changed meanwhile
        auto report = run(request({{"A", {p}}}));
        EXPECT_TRUE(report.renamed_copies.empty());
        // Checked apart from the expected bytes: the copy has to have changed, not merely be
        // right.
        EXPECT_NE(read_file(photos / "A" / "a.JPG"), before);
        EXPECT_EQ(read_file(photos / "A" / "a.JPG"), expected_copy(p));
        EXPECT_FALSE(fs::exists(photos / "A" / "a (2).JPG"));
    }
}

TEST_F(AlbumCopiesTest, CopiesGoUnderTheCurrentFolderNotThePhotosOwn) {
    const fs::path earlier = dir / "earlier";
    fs::create_directories(earlier);
    // The photo comes from a folder other than the request's folder_path, which is what decides
    // where its copy goes.
    const auto p = put(earlier, "old.JPG", encode(pattern(16, 16), ".jpg"));
    run(request({{"A", {p}}}));
    EXPECT_TRUE(fs::exists(photos / "A" / "old.JPG"));
    EXPECT_FALSE(fs::exists(earlier / "A"));
}

TEST_F(AlbumCopiesTest, WithoutAnOpenedFolderCopiesGoBesideTheWorkbook) {
    const auto p = put(photos, "a.JPG", encode(pattern(16, 16), ".jpg"));
    auto r = request({{"A", {p}}});
    // With no photo folder, the parent of xlsx_path takes its place.
    r.folder_path.clear();
    run(r);
    EXPECT_TRUE(is_jpeg(read_file(out / "A" / "a.JPG")));

    // A bare file name puts the workbook, and so the album folders, in the working folder.
    testing_support::WorkingDir wd(out);
    r.xlsx_path = "bare.xlsx";
    // A new album name keeps this run's copy apart from A/a.JPG, which the run above left in the
    // same folder.
    r.albums[0].name = "C";
    run(r);
    EXPECT_TRUE(fs::exists(out / "bare.xlsx"));
    EXPECT_TRUE(fs::exists(out / "C" / "a.JPG"));
}

TEST_F(AlbumCopiesTest, PngsWithAlphaPaletteOrDeepColourAreCopiedAsJpeg) {
    const std::vector<cv::Vec3b> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    cv::Mat rgba = pattern(24, 16, 3, 4);
    // JPEG has no alpha, so these pixels have to end up as some opaque colour; the copy must hold
    // the one that decoding in colour gives.
    rgba.col(0).setTo(cv::Scalar(10, 20, 30, 0)); // fully transparent column
    cv::Mat deep;
    // The factor spreads 8 bits over all 16: 255 * 257 = 65535, so the brightest value stays the
    // brightest.
    pattern(24, 16, 4).convertTo(deep, CV_16U, 257);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rgba.png", encode(rgba, ".png")},
        {"palette.png", palette_png(24, 16, colours, false)},
        {"palette-trns.png", palette_png(24, 16, colours, true)},
        {"grey.png", encode(pattern(24, 16, 5, 1), ".png")},
        {"deep.png", encode(deep, ".png")},
    };
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : cases)
        paths.push_back(put(photos, name, bytes));
    ASSERT_EQ(decode_file(paths[1]).at<cv::Vec3b>(0, 4), colours[1]) << "a real palette fixture";
    run(request({{"P", paths}}));

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        const std::string copy = read_file(photos / "P" / cases[i].first);
        ASSERT_TRUE(is_jpeg(copy));
        EXPECT_EQ(copy, expected_copy(paths[i]));
        // cv::Size takes the width first: 24 wide and 16 high, as the fixtures were made.
        EXPECT_EQ(decode_file(photos / "P" / cases[i].first).size(), cv::Size(24, 16));
    }
}

TEST_F(AlbumCopiesTest, SameNameTwiceInOneExportKeepsBothCopies) {
    fs::create_directories(photos / "x");
    fs::create_directories(photos / "y");
    fs::create_directories(photos / "z");
    const auto first = put(photos / "x", "IMG_5.JPG", encode(pattern(16, 16, 1), ".jpg"));
    const auto second = put(photos / "y", "IMG_5.JPG", encode(pattern(16, 16, 2), ".jpg"));
    const auto third = put(photos / "z", "IMG_5.JPG", encode(pattern(16, 16, 3), ".jpg"));
    // An earlier export's copy is replaced, not numbered around.
    run(request({{"B", {third}}}));
    ASSERT_EQ(read_file(photos / "B" / "IMG_5.JPG"), expected_copy(third));

    // "a/b" and "a_b" share the folder a_b, so their copies meet too.
    auto report =
        run(request({{"B", {first, second, third}}, {"a/b", {first}}, {"a_b", {second}}}));

    // Numbers count from 2 in album order: the first photo keeps the plain name, the next two get
    // (2) and (3). In a_b the count starts anew, but it goes on across the two albums sharing that
    // folder.
    EXPECT_EQ(report.renamed_copies, (std::vector<std::string>{
                                         "B/IMG_5.JPG -> B/IMG_5 (2).JPG",
                                         "B/IMG_5.JPG -> B/IMG_5 (3).JPG",
                                         "a_b/IMG_5.JPG -> a_b/IMG_5 (2).JPG",
                                     }));
    const std::vector<std::pair<fs::path, std::string>> copies = {
        {photos / "B" / "IMG_5.JPG", first},        {photos / "B" / "IMG_5 (2).JPG", second},
        {photos / "B" / "IMG_5 (3).JPG", third},    {photos / "a_b" / "IMG_5.JPG", first},
        {photos / "a_b" / "IMG_5 (2).JPG", second},
    };
    for (const auto& [copy, source] : copies)
        EXPECT_EQ(read_file(copy), expected_copy(source)) << copy;
    auto text = lines(diagnostics.str());
    // With two lines for each copy, index 3 is the "save" line of the second copy, the first one
    // that got a number.
    EXPECT_EQ(text[3], "thumbnali pathy save " + (photos / "B" / "IMG_5 (2).JPG").string());
    // The workbook names the photos, not their copies.
    auto rb = read_workbook(out / "out.xlsx");
    // Row 2 holds the first photo, so C3 belongs to the second. It shows the plain name although
    // that photo's copy is called IMG_5 (2).JPG.
    EXPECT_EQ(rb.cells.at("C3"), "B/IMG_5.JPG");
}

// The copies are encoded several at a time; names, files and lines still follow album order.
TEST_F(AlbumCopiesTest, ManyCopiesFollowAlbumOrder) {
    // Ten names, each present in all four source folders, make 40 photos for one album, so every
    // name is contested four times.
    constexpr int folders = 4, names = 10;
    std::vector<std::string> sources;
    for (int n = 0; n < names; ++n)
        for (int f = 0; f < folders; ++f) {
            const fs::path folder = photos / ("from" + std::to_string(f));
            fs::create_directories(folder);
            // Sizes that differ a lot, so that the copies are not finished in the order started.
            const int side = (n * folders + f) % 3 == 0 ? 640 : 24;
            // The photo n, f lands at index n * folders + f. The checks below compute the same
            // index, so the nesting of the loops must stay alike.
            sources.push_back(put(folder, "IMG_" + std::to_string(n) + ".JPG",
                                  encode(pattern(side, side * 3 / 4, n * folders + f), ".jpg")));
        }
    auto report = run(request({{"A", sources}}));
    EXPECT_EQ(report.rows, folders * names);

    std::vector<std::string> expected_lines, expected_renamed;
    for (int n = 0; n < names; ++n)
        for (int f = 0; f < folders; ++f) {
            const std::string name = "IMG_" + std::to_string(n);
            // The first folder's photo keeps its name and the others get f + 1. For n = 2 and f =
            // 3, source 11 becomes "IMG_2 (4).JPG".
            const std::string chosen =
                f == 0 ? name + ".JPG" : name + " (" + std::to_string(f + 1) + ").JPG";
            if (f > 0)
                expected_renamed.push_back("A/" + name + ".JPG -> A/" + chosen);
            const fs::path copy = photos / "A" / chosen;
            expected_lines.push_back("thumbnali pathy " + copy.string());
            expected_lines.push_back("thumbnali pathy save " + copy.string());
            EXPECT_EQ(read_file(copy), expected_copy(sources[n * folders + f])) << copy;
        }
    // Compares the whole sequence, so a line written when its copy happens to finish, rather than
    // in its album place, fails here.
    EXPECT_EQ(lines(diagnostics.str()), expected_lines);
    EXPECT_EQ(report.renamed_copies, expected_renamed);
}

TEST_F(AlbumCopiesTest, NeverWritesOverAnExportedPhoto) {
    // Photos imported from folders that are also album folders of the current photo folder.
    fs::create_directories(photos / "A");
    fs::create_directories(photos / "B");
    const auto in_a = put(photos / "A", "a.JPG", encode(pattern(16, 16, 1), ".jpg"));
    const auto in_b = put(photos / "B", "b.JPG", encode(pattern(16, 16, 2), ".jpg"));
    // Has the same file name as in_b but lies in the photo folder itself, so its copy in album B
    // would land exactly on in_b.
    const auto other = put(photos, "b.JPG", encode(pattern(16, 16, 3), ".jpg"));
    // Taken before any export, so it holds the three source photos and none of the copies.
    const auto before = snapshot(photos);

    struct Case {
        std::string folder_path;
        std::vector<Album> albums;
        std::string renamed;
    };
    // The cases run one after another on the same files. The third expects (2) again, so a copy
    // numbered (2) by the first case must not push the number to (3).
    const std::vector<Case> cases = {
        // The copy path is the photo itself.
        {photos.string(), {{"A", {in_a}}}, "A/a.JPG -> A/a (2).JPG"},
        // The copy path is another photo of the export.
        {photos.string(), {{"B", {other, in_b}}}, "B/b.JPG -> B/b (2).JPG"},
        // The same file under another spelling of the folder.
        {photos.string() + "/./", {{"A", {in_a}}}, "A/a.JPG -> A/a (2).JPG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renamed);
        auto r = request(c.albums);
        r.folder_path = c.folder_path;
        auto report = run(r);
        ASSERT_FALSE(report.renamed_copies.empty());
        // Looks at the first rename alone, since further photos of the album may be renamed too.
        EXPECT_EQ(report.renamed_copies[0], c.renamed);
        for (const auto& [name, bytes] : before)
            EXPECT_EQ(read_file(photos / name), bytes) << name;
    }
}

TEST_F(AlbumCopiesTest, AnEarlierCopyThatIsNowAnExportedPhotoIsNeitherReplacedNorRemoved) {
    const auto a = put(photos, "a.JPG", encode(pattern(16, 16, 1), ".jpg"));
    run(request({{"A", {a}}}));
    const fs::path copy = photos / "A" / "a.JPG";
    const std::string bytes = read_file(copy);

    // The copy, listed as ours and unchanged, is itself the photo of album A now.
    auto report = run(request({{"A", {copy.string()}}}));
    EXPECT_EQ(read_file(copy), bytes);
    EXPECT_EQ(report.renamed_copies, std::vector<std::string>{"A/a.JPG -> A/a (2).JPG"});
    EXPECT_EQ(read_file(photos / "A" / "a (2).JPG"), expected_copy(copy.string()));
    EXPECT_TRUE(report.removed_copies.empty());
}

TEST_F(AlbumCopiesTest, NothingIsWrittenThroughASymbolicLink) {
    const auto p = put(photos, "p.JPG", encode(pattern(16, 16, 1), ".jpg"));
    const fs::path elsewhere = dir / "elsewhere";
    const fs::path a = photos / "A";
    struct Case {
        const char* what;
        fs::path link;   // made to point at `target`
        fs::path target; // below elsewhere/
        bool album_gets_copies;
    };
    const std::vector<Case> cases = {
        {"album folder", a, elsewhere, false},
        {"album folder pointing nowhere", a, elsewhere / "missing", false},
        {"list of copies", a / exporting::CopyManifest::file_name, elsewhere / "list", false},
        {"copy's name", a / "p.JPG", elsewhere / "p.JPG", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(a);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        put(elsewhere, "list", "the list's target\n");
        put(elsewhere, "p.JPG", "the copy's target");
        if (c.link.parent_path() == a)
            fs::create_directories(a);
        fs::create_symlink(c.target, c.link);
        const auto before = snapshot(elsewhere);

        auto report = run(request({{"A", {p}}}));
        EXPECT_EQ(snapshot(elsewhere), before);
        EXPECT_FALSE(fs::exists(elsewhere / "missing"));
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(fs::read_symlink(c.link), c.target);
        EXPECT_EQ(report.links, std::vector<std::string>{c.link.string()});
        EXPECT_EQ(report.rows, 1);
        if (c.album_gets_copies) {
            EXPECT_EQ(read_file(a / "p (2).JPG"), expected_copy(p));
            EXPECT_EQ(report.renamed_copies, std::vector<std::string>{"A/p.JPG -> A/p (2).JPG"});
        } else {
            EXPECT_EQ(report.copies, 0);
        }
    }
}

TEST_F(AlbumCopiesTest, AnAlbumWithoutPhotosNeedsNoFolder) {
    const auto p = put(photos, "p.JPG", encode(pattern(16, 16, 1), ".jpg"));
    put(photos, "B", "a file of the user's where the empty album's folder would be");
    auto report = run(request({{"A", {p}}, {"B", {}}}));
    EXPECT_EQ(report.copies, 1);
    EXPECT_EQ(read_file(photos / "B"),
              "a file of the user's where the empty album's folder would be");
}

TEST_F(AlbumCopiesTest, APairKeepsOneBaseNameWhenItsCopiesAreNumbered) {
    fs::create_directories(photos / "X");
    fs::create_directories(photos / "Y");
    const auto x_jpg = put(photos / "X", "IMG_1.JPG", encode(pattern(16, 16, 1), ".jpg"));
    const auto x_raw = put(photos / "X", "IMG_1.CR2", testing_support::small_dng(16, 16));
    const auto y_jpg = put(photos / "Y", "IMG_1.JPG", encode(pattern(16, 16, 2), ".jpg"));
    const auto y_raw = put(photos / "Y", "IMG_1.NEF", testing_support::small_dng(16, 16, 3));
    struct Case {
        const char* what;
        std::vector<std::string> photos;
        std::vector<std::pair<std::string, std::string>> users; // files there before
        std::map<std::string, std::string> copies;              // copy name -> source
        std::vector<std::string> renamed;
    };
    const std::vector<Case> cases = {
        {"two pairs of one name",
         {x_jpg, y_jpg},
         {},
         {{"IMG_1.JPG", x_jpg},
          {"IMG_1.CR2", x_raw},
          {"IMG_1 (2).JPG", y_jpg},
          {"IMG_1 (2).NEF", y_raw}},
         {"A/IMG_1.JPG -> A/IMG_1 (2).JPG", "A/IMG_1.NEF -> A/IMG_1 (2).NEF"}},
        {"the raw's name alone taken",
         {y_jpg},
         {{"IMG_1.NEF", "the user's raw"}},
         {{"IMG_1 (2).JPG", y_jpg}, {"IMG_1 (2).NEF", y_raw}},
         {"A/IMG_1.JPG -> A/IMG_1 (2).JPG", "A/IMG_1.NEF -> A/IMG_1 (2).NEF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(photos / "A");
        fs::create_directories(photos / "A");
        for (const auto& [name, bytes] : c.users)
            put(photos / "A", name, bytes);
        auto r = request({{"A", c.photos}});
        r.original_copies = true;
        r.raw_files = {{x_jpg, x_raw}, {y_jpg, y_raw}};
        auto report = run(r);
        EXPECT_EQ(report.renamed_copies, c.renamed);
        std::set<std::string> expected;
        for (const auto& [name, source] : c.copies) {
            EXPECT_EQ(read_file(photos / "A" / name), read_file(source)) << name;
            expected.insert(name);
        }
        for (const auto& [name, bytes] : c.users) {
            EXPECT_EQ(read_file(photos / "A" / name), bytes);
            expected.insert(name);
        }
        EXPECT_EQ(files_in(photos / "A"), expected);
    }
}

TEST_F(AlbumCopiesTest, CopiesKeepThePhotosTimesOrTakeTheTimeItWasTaken) {
    const cv::Mat img = pattern(32, 24, 1);
    const auto plain = put(photos, "plain.JPG", encode(img, ".jpg"));
    const auto taken = put(photos, "taken.JPG", jpeg_taken_at(img, "2019:05:06 07:08:09"));
    const auto raw = put(photos, "plain.NEF", testing_support::small_dng(16, 16));
    const std::timespec atime{1500000000, 111111111}, mtime{1577934245, 123456789};
    auto set_times = [&] {
        for (const auto& p : {plain, taken, raw}) {
            const std::timespec both[2] = {atime, mtime};
            ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), both, 0), 0);
        }
    };
    std::tm when{};
    when.tm_year = 2019 - 1900;
    when.tm_mon = 4;
    when.tm_mday = 6;
    when.tm_hour = 7;
    when.tm_min = 8;
    when.tm_sec = 9;
    when.tm_isdst = -1;
    const std::timespec capture{std::mktime(&when), 0};

    struct Case {
        const char* what;
        bool originals;
        std::string copy;
        std::timespec mtime;
    };
    const std::vector<Case> cases = {
        {"original copy", true, "plain.JPG", mtime},
        {"original copy with a capture time", true, "taken.JPG", mtime},
        {"raw copy", true, "plain.NEF", mtime},
        {"re-encoded without a capture time", false, "plain.JPG", mtime},
        {"re-encoded with a capture time", false, "taken.JPG", capture},
        {"raw copy beside a re-encoded one", false, "plain.NEF", mtime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(photos / "A");
        set_times(); // an export reads the photos, which sets their access times
        auto r = request({{"A", {plain, taken}}});
        r.original_copies = c.originals;
        r.raw_files = {{plain, raw}};
        run(r);
        struct stat st {};
        ASSERT_EQ(::stat((photos / "A" / c.copy).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, c.mtime.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, c.mtime.tv_nsec);
        EXPECT_EQ(st.st_atim.tv_sec, atime.tv_sec);
    }
    // Recognised as ours next time all the same: replaced, not numbered around.
    EXPECT_TRUE(run(request({{"A", {plain, taken}}})).renamed_copies.empty());
}

TEST_F(AlbumCopiesTest, TheListHoldsExactlyTheCopiesThatAreThereInAFormEveryBuildReads) {
    std::vector<std::string> p;
    for (int i = 0; i < 4; ++i)
        p.push_back(
            put(photos, "p" + std::to_string(i) + ".JPG", encode(pattern(16, 16, i), ".jpg")));
    const fs::path a = photos / "A";
    auto listed = [&] {
        std::set<std::string> names;
        for (const auto& l : list_lines(a)) {
            EXPECT_NE(listed_name(l), "") << l;
            EXPECT_TRUE(names.insert(listed_name(l)).second) << "listed once: " << l;
        }
        return names;
    };
    run(request({{"A", p}}));
    EXPECT_EQ(listed(), (std::set<std::string>{"p0.JPG", "p1.JPG", "p2.JPG", "p3.JPG"}));

    // p1 leaves the album, the user deletes p2's copy and writes over p3's.
    fs::remove(a / "p2.JPG");
    put(a, "p3.JPG", "the user's now");
    run(request({{"A", {p[0], p[2]}}}));
    EXPECT_EQ(listed(), (std::set<std::string>{"p0.JPG", "p2.JPG"}));
    EXPECT_EQ(files_in(a), (std::set<std::string>{"p0.JPG", "p2.JPG", "p3.JPG"}));

    // Exports of the same choice leave the list as it is.
    const std::string list = read_file(a / exporting::CopyManifest::file_name);
    for (int i = 0; i < 3; ++i)
        run(request({{"A", {p[0], p[2]}}}));
    EXPECT_EQ(list_lines(a).size(), 2u);
    EXPECT_EQ(read_file(a / exporting::CopyManifest::file_name).size(), list.size());

    // An album emptied keeps a list of nothing.
    run(request({{"A", {}}}));
    EXPECT_TRUE(list_lines(a).empty());
    EXPECT_EQ(files_in(a), std::set<std::string>{"p3.JPG"});
}

TEST_F(AlbumCopiesTest, ACopyAnExportBeganAndNeverConfirmedIsTheNextOnesToReplace) {
    const auto p = put(photos, "p.JPG", encode(pattern(16, 16, 1), ".jpg"));
    const auto q = put(photos, "q.JPG", encode(pattern(16, 16, 2), ".jpg"));
    const fs::path a = photos / "A";
    run(request({{"A", {p, q}}}));
    const fs::path list = a / exporting::CopyManifest::file_name;
    const auto confirmed = list_lines(a);
    ASSERT_EQ(confirmed.size(), 2u);
    ASSERT_EQ(listed_name(confirmed[0]), "p.JPG");

    // As a stop between a copy and its confirmation leaves the list: p's copy announced only,
    // and one announced whose file was never written.
    testing_support::write_file(list, "? " + confirmed[0] + "\n? 10 1.0 never.JPG\n" +
                                          confirmed[1] + "\n");
    auto report = run(request({{"A", {p}}}));
    EXPECT_TRUE(report.renamed_copies.empty()) << "p's copy is known to be ours";
    EXPECT_EQ(report.removed_copies, std::vector<std::string>{"A/q.JPG"});
    EXPECT_EQ(files_in(a), std::set<std::string>{"p.JPG"});
    ASSERT_EQ(list_lines(a).size(), 1u);
    EXPECT_EQ(listed_name(list_lines(a)[0]), "p.JPG");

    // Left by a stop after the copy and before its line was confirmed, p's copy goes once p
    // leaves the album.
    testing_support::write_file(list, "? " + list_lines(a)[0] + "\n");
    report = run(request({{"A", {}}}));
    EXPECT_EQ(report.removed_copies, std::vector<std::string>{"A/p.JPG"});
    EXPECT_TRUE(files_in(a).empty());
}

TEST_F(AlbumCopiesTest, AlbumNamesCannotLeaveThePhotoFolder) {
    const auto p = put(photos, "p.JPG", encode(pattern(16, 16), ".jpg"));
    fs::create_directories(dir / "outside");
    const auto before_photos = snapshot(photos);
    // Covers the parent as well, so a file written beside the photo folder, in "outside" for
    // instance, shows up as added.
    const auto before_all = snapshot(dir.path());

    // Slashes and backslashes become underscores, and an empty name, "." and ".." get one in
    // front. Three dots or a dot between spaces are ordinary names and stay. "./" needs no prefix,
    // as it is already harmless once it reads "._".
    const std::vector<std::pair<std::string, std::string>> albums = {
        {"", "_"},
        {".", "_."},
        {"..", "_.."},
        {"a/b", "a_b"},
        {"../outside", ".._outside"},
        {"/abs", "_abs"},
        {"c\\d", "c_d"},
        {"...", "..."},
        {" . ", " . "},
        {"./", "._"},
    };
    std::vector<Album> request_albums;
    for (const auto& [name, folder] : albums) {
        EXPECT_EQ(exporting::album_folder_component(name), folder) << name;
        request_albums.push_back({name, {p}});
    }
    run(request(request_albums));

    for (const auto& [name, bytes] : before_photos)
        EXPECT_EQ(read_file(photos / name), bytes) << "source " << name;
    // Everything new is the workbook or lies in an album folder inside the photo folder.
    std::set<std::string> expected = {"out/out.xlsx"};
    // All ten folder names differ, so with a copy and a list in each, plus the workbook, the set
    // has 21 entries.
    for (const auto& [name, folder] : albums) {
        expected.insert("photos/" + folder + "/p.JPG");
        expected.insert("photos/" + folder + "/" + exporting::CopyManifest::file_name);
    }
    std::set<std::string> added;
    for (const auto& [name, bytes] : snapshot(dir.path()))
        if (!before_all.count(name))
            added.insert(name);
    // Equality works both ways: a missing copy fails as well as a stray file.
    EXPECT_EQ(added, expected);
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST_F(AlbumCopiesTest, SpecialCharactersInNamesReachTheCopies) {
    // Quotes, brackets, a dollar sign, a percent sign and a backslash mean something to shells,
    // patterns or format strings. The names must reach the file system unchanged.
    const std::string album = "相册 [1] ${x}; \"q\" % 😀";
    const std::string name = "照片 [a] {b} $c; \"d\" \\e %f 🎉.JPG";
    const auto p = put(photos, name, encode(pattern(16, 16), ".jpg"));
    run(request({{album, {p}}}));
    const fs::path copy = photos / album / name;
    EXPECT_TRUE(is_jpeg(read_file(copy)));
    EXPECT_EQ(lines(diagnostics.str())[1], "thumbnali pathy save " + copy.string());
}

// A file of the user's that has a copy's name, say a photo in P/2023 when an album is named
// "2023", is never written over: only files an earlier export wrote, and nobody changed since.
TEST_F(AlbumCopiesTest, AFileTheExportDidNotWriteIsNeverReplaced) {
    fs::create_directories(photos / "2023");
    const std::string users = encode(pattern(16, 16, 7), ".jpg");
    // Written without an export, so no list knows it. It is a real JPEG under a copy's name, which
    // makes the list the thing that tells them apart.
    testing_support::write_file(photos / "2023" / "IMG_0000.JPG", users);
    const auto p = put(photos, "IMG_0000.JPG", encode(pattern(16, 16, 1), ".jpg"));
    const auto q = put(photos, "IMG_0001.JPG", encode(pattern(16, 16, 2), ".jpg"));

    auto report = run(request({{"2023", {p, q}}}));
    EXPECT_EQ(read_file(photos / "2023" / "IMG_0000.JPG"), users);
    EXPECT_EQ(read_file(photos / "2023" / "IMG_0000 (2).JPG"), expected_copy(p));
    EXPECT_EQ(report.renamed_copies,
              std::vector<std::string>{"2023/IMG_0000.JPG -> 2023/IMG_0000 (2).JPG"});

    // Exporting again replaces this program's own copies, still around the user's file.
    report = run(request({{"2023", {p, q}}}));
    EXPECT_EQ(report.renamed_copies,
              std::vector<std::string>{"2023/IMG_0000.JPG -> 2023/IMG_0000 (2).JPG"});
    // A (3) would mean that the export took its own (2) from the first run for a user's file and
    // numbered around it.
    EXPECT_FALSE(fs::exists(photos / "2023" / "IMG_0000 (3).JPG"));
    EXPECT_FALSE(fs::exists(photos / "2023" / "IMG_0001 (2).JPG"));
    EXPECT_EQ(read_file(photos / "2023" / "IMG_0000.JPG"), users);

    // A copy the user changed since is theirs now.
    testing_support::write_file(photos / "2023" / "IMG_0001.JPG", "edited by the user");
    report = run(request({{"2023", {q}}}));
    EXPECT_EQ(read_file(photos / "2023" / "IMG_0001.JPG"), "edited by the user");
    EXPECT_EQ(read_file(photos / "2023" / "IMG_0001 (2).JPG"), expected_copy(q));
    EXPECT_EQ(report.renamed_copies,
              std::vector<std::string>{"2023/IMG_0001.JPG -> 2023/IMG_0001 (2).JPG"});
}

TEST_F(AlbumCopiesTest, CopiesOfAwkwardNamesAreRecognisedAsOursNextTime) {
    // The list is text read by lines, so a line break or a control character within a name must
    // come back intact. If it did not, the second run would number the copy instead of replacing
    // it.
    const std::vector<std::string> names = {"line\nbreak.JPG", "100% [a] {b} $c.JPG",
                                            "tab\tand\x7f.JPG", "相片 😀.JPG"};
    std::vector<std::string> paths;
    for (size_t i = 0; i < names.size(); ++i)
        paths.push_back(
            put(photos, names[i], encode(pattern(16, 16, static_cast<int>(i)), ".jpg")));
    // A list damaged by hand or by a crash while appending: what can be read still counts.
    fs::create_directories(photos / "A");
    testing_support::write_file(photos / "A" / exporting::CopyManifest::file_name,
                                "garbage\n12 x y\n");
    EXPECT_TRUE(run(request({{"A", paths}})).renamed_copies.empty());
    std::string list = read_file(photos / "A" / exporting::CopyManifest::file_name);
    // The added line has no line break at its end, like an append cut short. The entries before it
    // must still count, or all four copies would be renamed.
    testing_support::write_file(photos / "A" / exporting::CopyManifest::file_name,
                                list + "17 1.2 half a li");
    EXPECT_TRUE(run(request({{"A", paths}})).renamed_copies.empty());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(read_file(photos / "A" / names[i]), expected_copy(paths[i])) << names[i];
}

TEST_F(AlbumCopiesTest, AListOfCopiesThatCannotBeReadStopsTheExportBeforeAnythingIsWritten) {
    const auto p1 = put(photos, "p1.JPG", encode(pattern(16, 16, 1), ".jpg"));
    const auto p2 = put(photos, "p2.JPG", encode(pattern(16, 16, 2), ".jpg"));
    const fs::path list = photos / "A" / exporting::CopyManifest::file_name;
    for (const auto& kind : unreadable_lists) {
        SCOPED_TRACE(kind.kind);
        // Each kind starts anew: the list spoilt in the round before would stop the export that
        // sets up this one.
        fs::remove_all(photos / "A");
        fs::remove_all(photos / "B");
        run(request({{"A", {p1}}}));
        put(photos / "A", "notes.txt", "the user's own");
        // Some kinds cannot be made in every environment, so those are passed over.
        if (!make_unreadable_list(list, kind))
            continue;
        testing_support::FifoUnblocker unblock(list); // a wait on the FIFO fails, not hangs
        // Looks at the entry itself without following a link, so that replacing the list by
        // another kind of file would be noticed later.
        const auto type = fs::symlink_status(list).type();
        // The digests have to read the folder, so the list is made readable for them first. The
        // mode is taken away again just below, before the export runs.
        readable_again(list);
        const auto before = digests(photos / "A");
        if (kind.kind == std::string("mode 000"))
            fs::permissions(list, fs::perms::none);

        // p1 left A, so its copy is stale, and p2 went into B: without A's list, p1's copy would
        // stay for good, and the next list would no longer know it.
        auto r = request({{"A", {}}, {"B", {p2}}});
        // The export that set up this round already wrote out.xlsx; a new name shows whether the
        // failing one wrote a workbook.
        r.xlsx_path = (out / "again.xlsx").string();
        try {
            run(r);
            ADD_FAILURE() << "the export went on without the list";
        } catch (const exporting::Error& e) {
            // The error has to point at the list, not at a photo or the workbook, so the user
            // knows which file is in the way.
            EXPECT_EQ(e.file(), list.string());
            EXPECT_NE(e.reason().find(kind.reason), std::string::npos) << e.what();
        }
        // Needed before the digests below, which could not read a list of mode 000.
        readable_again(list);
        EXPECT_EQ(fs::symlink_status(list).type(), type);
        EXPECT_EQ(digests(photos / "A"), before) << "the list and the folder as they were";
        EXPECT_FALSE(fs::exists(photos / "B")) << "nothing written";
        EXPECT_FALSE(fs::exists(out / "again.xlsx"));
    }
}

TEST_F(AlbumCopiesTest, LongAlbumNamesGetFoldersEveryFileSystemTakes) {
    const auto p = put(photos, "p.JPG", encode(pattern(16, 16), ".jpg"));
    std::string chinese;
    for (int i = 0; i < 100; ++i)
        chinese += "相";
    // The first two agree in their first 300 bytes, so cutting alone would give both the same
    // folder. The Chinese name is 100 characters of 3 bytes each, 300 bytes as well.
    const std::vector<std::string> albums = {std::string(300, 'a'), std::string(300, 'a') + "b",
                                             chinese, std::string(200, 'c')};
    std::vector<Album> request_albums;
    std::set<std::string> folders;
    for (const auto& a : albums) {
        const std::string folder = exporting::album_folder_component(a);
        SCOPED_TRACE(folder);
        EXPECT_LE(folder.size(), exporting::max_album_folder_bytes);
        folders.insert(folder);
        request_albums.push_back({a, {p}});
    }
    EXPECT_EQ(folders.size(), albums.size()) << "long names that begin alike stay apart";
    // A name of 200 bytes is within the limit and stays as it is.
    EXPECT_EQ(exporting::album_folder_component(std::string(200, 'c')), std::string(200, 'c'));
    // Cut between characters: what is left of the Chinese name is whole characters.
    const std::string cut = exporting::album_folder_component(chinese);
    // What stands before the "~" is 189 bytes, that is 63 whole characters of 3 bytes; a cut at
    // any other remainder would split one.
    EXPECT_EQ(cut.substr(0, cut.find('~')), chinese.substr(0, 189));

    // The second round needs the shortened names to be the same each time: it has to find the
    // folders and lists of the first and replace those copies.
    for (int round = 0; round < 2; ++round) {
        auto report = run(request(request_albums));
        // One photo in four albums gives four rows.
        EXPECT_EQ(report.rows, 4);
        EXPECT_TRUE(report.renamed_copies.empty()) << "the same album finds the same folder";
    }
    for (const auto& f : folders)
        EXPECT_EQ(read_file(photos / f / "p.JPG"), expected_copy(p)) << f;
}

} // namespace
