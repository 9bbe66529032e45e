// The albums written as keywords into XMP sidecars beside the exported photos.
#include "export/fixtures.h"
#include "export/sidecar.h"
#include "export/sidecar_list.h"
#include "export/sidecars.h"
#include "export/workbook.h"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace export_tests;
using exporting::Album;
using exporting::Request;
using exporting::SidecarOwned;
using nlohmann::json;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::run_python;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// A sidecar as a catalogue program leaves it: a rating, a keyword, develop settings, a struct
// and a namespace nobody here knows.
const std::string other_tools_sidecar = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Adobe XMP Core 7.0-c000">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
    xmlns:foo="http://example.com/foo/1.0/"
   xmp:Rating="4" crs:Exposure2012="+0.35" foo:Mark="kept">
   <dc:subject>
    <rdf:Bag>
     <rdf:li>landscape</rdf:li>
    </rdf:Bag>
   </dc:subject>
   <foo:Place rdf:parseType="Resource"><foo:city>Lyon</foo:city></foo:Place>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

// What exiftool (a reader nobody here wrote) finds in a file's XMP, as one JSON object.
json exiftool_xmp(const fs::path& file) {
    auto r = run_program({"/usr/bin/exiftool", "-j", "-XMP:all", file.string()});
    EXPECT_EQ(r.status, 0) << "exiftool (libimage-exiftool-perl) failed on " << file;
    // With exceptions turned off, output that is not JSON becomes a discarded value, which is no
    // array. The caller then gets an empty object and its comparisons fail one by one, instead of
    // the test ending in a parse error.
    json j = json::parse(r.output, nullptr, false);
    if (!j.is_array() || j.empty())
        return json::object();
    return j[0];
}

// exiftool gives a list of one as its item.
std::vector<std::string> list_of(const json& obj, const char* key) {
    if (!obj.contains(key))
        return {};
    const json& v = obj[key];
    if (v.is_array())
        return v.get<std::vector<std::string>>();
    // exiftool's JSON leaves text that looks like a number unquoted. dump() turns such a number
    // back into text, so a lone keyword 2024 compares as "2024".
    return {v.is_string() ? v.get<std::string>() : v.dump()};
}

std::string text_of(const json& obj, const char* key) {
    if (!obj.contains(key))
        return "";
    return obj[key].is_string() ? obj[key].get<std::string>() : obj[key].dump();
}

// Whether python3's XML parser (expat, strict XML 1.0) takes the file.
bool well_formed_xml(const fs::path& file) {
    return run_python("import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])",
                      {file.string()})
               .status == 0;
}

exporting::SidecarKeywords keywords_of(const fs::path& sidecar) {
    return exporting::read_sidecar_keywords(read_file(sidecar), sidecar.string());
}

// Lets a list be written inside the gtest macros. The preprocessor splits macro arguments at
// commas inside bare braces but not inside parentheses, so v({"x", "B"}) passes as one argument.
std::vector<std::string> v(std::initializer_list<std::string> items) {
    return items;
}

// A sidecar of another program that holds the keywords `items` and nothing else.
std::string xmp_with_subject(const std::vector<std::string>& items) {
    // Items go into the XML unescaped, so callers must pass plain names; a "<" or "&" would make
    // the sidecar malformed.
    std::string s = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/"
                    "1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" xmlns:dc=\"http:"
                    "//purl.org/dc/elements/1.1/\"><dc:subject><rdf:Bag>";
    for (const auto& item : items)
        s += "<rdf:li>" + item + "</rdf:li>";
    return s + "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// ---- the merge of one sidecar ----------------------------------------------------------------

TEST(KeywordText, ValidTextStaysAndOtherBytesTakeTheJournalsEscape) {
    // One unacceptable byte switches the whole text to the escaped form, and then '%' must be
    // escaped as well, or a reader could not tell a real "%E9" from an escaped byte. So "50% off"
    // stays, while "caf\xe9 50%" gives "caf%E9 50%25". The NUL case passes its length, 4, because
    // a plain literal would end before the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"客户精选", "客户精选"},
        {"50% off", "50% off"}, // valid text keeps its '%'
        {"[exec rm -rf ~] <&> \"q\"", "[exec rm -rf ~] <&> \"q\""},
        {"two\nlines\ttab\r", "two\nlines\ttab\r"},
        {"caf\xe9 50%", "caf%E9 50%25"}, // not UTF-8: escaped, '%' too
        {"bell\x07", "bell%07"},         // XML 1.0 has no place for it
        {"\xef\xbf\xbe", "%EF%BF%BE"},   // U+FFFE is no XML character
        {"\xed\xa0\x80x", "%ED%A0%80x"}, // a surrogate is no UTF-8
        {std::string("nul\0", 4), "nul%00"},
    };
    for (const auto& [album, keyword] : cases)
        EXPECT_EQ(exporting::keyword_text(album), keyword) << album;
}

TEST(MergeSidecar, AddsOnceTakesOutOnlyWhatItPutInAndSetsTheLabel) {
    struct Case {
        const char* what;
        std::vector<std::string> existing_subject; // "" for no sidecar
        // What earlier exports put in, and so the limit of what this merge may take out. A keyword
        // in the sidecar but not in here counts as the user's.
        SidecarOwned before;
        std::vector<std::string> albums;
        std::vector<std::string> subject; // after the merge
        std::string label;
        std::set<std::string> owned_subject;
    };
    // The third row's empty owned set is what makes the last row come out right: A was in the
    // sidecar before any export, so it is not claimed, and when the photo leaves the album A
    // stays. In "moved from A to B" the record claims A, so {"x", "A"} loses A, keeps x and gains
    // B at the end.
    const Case cases[] = {
        {"new sidecar", {}, {}, {"A"}, {"A"}, "A", {"A"}},
        {"two albums: the first is the label", {}, {}, {"A", "B"}, {"A", "B"}, "A", {"A", "B"}},
        {"the user's own keyword of the album's name is not ours",
         {"A", "x"},
         {},
         {"A"},
         {"A", "x"},
         "A",
         {}},
        {"moved from A to B",
         {"x", "A"},
         {{"A"}, {"选片|A"}, {"A"}},
         {"B"},
         {"x", "B"},
         "B",
         {"B"}},
        {"left every album: ours go, the user's stay",
         {"A", "x"},
         {{"A"}, {}, {}},
         {},
         {"x"},
         "",
         {}},
        {"left, but the keyword was the user's", {"A"}, {}, {}, {"A"}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty string stands for a photo without a sidecar. xmp_with_subject writes flat
        // keywords alone, so in "moved from A to B" the record also names a hierarchical keyword
        // that the file does not hold, and the merge has to cope with that.
        const std::string existing =
            c.existing_subject.empty() ? "" : xmp_with_subject(c.existing_subject);
        auto m = exporting::merge_sidecar(existing, c.albums, c.before, "s.xmp");
        const std::string now = m.changed ? m.xmp : existing;
        const auto k = exporting::read_sidecar_keywords(now, "s.xmp");
        EXPECT_EQ(k.subject, c.subject);
        std::vector<std::string> hierarchy;
        for (const auto& a : c.albums)
            hierarchy.push_back("选片|" + a);
        // Without albums the hierarchy is not compared, and an empty expected label is not
        // compared either. Those rows judge the merge by its flat keywords and its ownership.
        if (!c.albums.empty()) {
            EXPECT_EQ(k.hierarchy, hierarchy);
        }
        EXPECT_EQ(m.owned.subject, c.owned_subject);
        if (!c.label.empty()) {
            EXPECT_EQ(k.label, c.label);
        }
        // Merging the result again changes nothing, so the file is not rewritten.
        EXPECT_FALSE(exporting::merge_sidecar(now, c.albums, m.owned, "s.xmp").changed);
    }
}

// This outcome has to be told from "nothing to do": changed set together with an empty xmp means
// that the sidecar has no content left. SidecarOfOursAloneGoesWhenThePhotoLeavesEveryAlbum checks
// the same on disk, where the file disappears.
TEST(MergeSidecar, NothingLeftButOursLeavesNoContent) {
    auto m = exporting::merge_sidecar("", {"A"}, {}, "s.xmp");
    auto gone = exporting::merge_sidecar(m.xmp, {}, m.owned, "s.xmp");
    EXPECT_TRUE(gone.changed);
    EXPECT_TRUE(gone.xmp.empty());
    EXPECT_TRUE(gone.owned.empty());
}

TEST(MergeSidecar, BytesThatAreNotXmpAreRefusedWithTheReason) {
    const std::string xmp = exporting::merge_sidecar("", {"A"}, {}, "s.xmp").xmp;
    // Being well-formed is not enough: the second case is complete XML without any XMP and must be
    // refused too. The binary case gives its length, 10, since its fifth byte is a NUL, where a
    // plain literal would stop after 4.
    const std::pair<const char*, std::string> cases[] = {
        {"text", "just some words\n"},
        {"XML of another kind", "<?xml version=\"1.0\"?><project><file>a</file></project>"},
        {"cut short", xmp.substr(0, xmp.size() / 2)},
        {"binary", std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10)},
        {"unclosed element", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://"
                             "www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description>"},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        try {
            // Returning at all is the failure, hence ADD_FAILURE right after the call. The fourth
            // argument is the name that the error must carry.
            exporting::merge_sidecar(bytes, {"A"}, {}, "/p/IMG_1.JPG.xmp");
            ADD_FAILURE() << "merged";
        } catch (const exporting::Error& e) {
            EXPECT_EQ(e.file(), "/p/IMG_1.JPG.xmp");
            EXPECT_FALSE(e.reason().empty());
        }
    }
}

TEST(SidecarList, KeepsAnyNameAndTextAcrossASave) {
    TempDir dir;
    // Tab and newline separate the fields and lines of the list file, so a name holding both, with
    // a '%' and a byte that is not UTF-8 besides, would break a format that writes names as they
    // are. The owned values below repeat the trial for the text field.
    const std::string name = "caf\xe9 %\t\n.JPG.xmp";
    const SidecarOwned owned{{"A\tb", "50%"}, {"选片|A\tb"}, {"line\nbreak"}};
    {
        // The block ends the first list's life before the second is made, so what the second
        // returns comes from the saved file and not from the first object's memory.
        exporting::SidecarList list(dir.path().string());
        list.set(name, owned);
        list.set("other.xmp", {{"B"}, {}, {}});
        list.save();
    }
    exporting::SidecarList again(dir.path().string());
    EXPECT_EQ(again.owned(name), owned);
    EXPECT_EQ(again.names().size(), 2u);
    // Owning nothing for a sidecar leaves nothing to record. Once both names are emptied, save()
    // has to remove the file rather than leave an empty one.
    again.set(name, {});
    again.set("other.xmp", {});
    again.save();
    EXPECT_FALSE(fs::exists(dir / exporting::SidecarList::file_name)) << "an empty record goes";
}

TEST(SidecarList, LinesNamingAnythingButASidecarHereAreIgnored) {
    TempDir dir;
    // Six lines, of which the fifth alone counts. The first two lead out of the folder, the third
    // is no .xmp, the fourth starts with an unknown kind, and the last has no closing newline and
    // is dropped as a line cut short.
    write_file(dir / exporting::SidecarList::file_name,
               "subject\t../up.xmp\tA\nsubject\tsub/x.xmp\tA\nsubject\tIMG_1.JPG\tA\n"
               "colour\tok.xmp\tA\nsubject\tok.xmp\tA\nsubject\tcut.xmp\tA");
    exporting::SidecarList list(dir.path().string());
    EXPECT_EQ(list.names(), v({"ok.xmp"}));
    EXPECT_EQ(list.owned("ok.xmp").subject, std::set<std::string>{"A"});
}

TEST(SidecarPaths, FileNameFormBesideEachFileAndBaseNameFormForTheRaw) {
    struct Case {
        std::string photo, raw;
        std::vector<std::string> sidecars;
    };
    // An empty raw means a photo without a RAW file; raw equal to photo means a RAW on its own,
    // whose sidecar must not be listed twice. The base name drops just the last extension of the
    // file name: "/p.d/a.b.NEF" gives "/p.d/a.b.xmp", with the dots in the folder and in "a.b"
    // left alone.
    const Case cases[] = {
        {"/p/IMG_3.jpg", "", {"/p/IMG_3.jpg.xmp"}},
        {"/p/IMG_1.JPG", "/p/IMG_1.RAF", {"/p/IMG_1.JPG.xmp", "/p/IMG_1.RAF.xmp", "/p/IMG_1.xmp"}},
        {"/p/IMG_2.rw2", "/p/IMG_2.rw2", {"/p/IMG_2.rw2.xmp", "/p/IMG_2.xmp"}},
        {"/p.d/a.b.NEF", "/p.d/a.b.NEF", {"/p.d/a.b.NEF.xmp", "/p.d/a.b.xmp"}},
        {"rel.dng", "rel.dng", {"rel.dng.xmp", "rel.xmp"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exporting::sidecar_paths(c.photo, c.raw), c.sidecars) << c.photo;
}

// ---- sidecars written by the export -----------------------------------------------------------

class SidecarExportTest : public ::testing::Test {
  protected:
    // The photos and the workbook get separate folders, so the photo folder can be compared before
    // and after an export, and can be made read-only while the workbook is still written.
    void SetUp() override {
        fs::create_directories(photos);
        fs::create_directories(out);
    }
    std::string photo(const std::string& name, int seed = 0) {
        return put(photos, name, encode(pattern(40, 30, seed), ".jpg"));
    }
    // One export of the given albums. strip lists photos that are in no album, whose sidecars must
    // lose what earlier exports put in. Each call builds a new Request, so a later run learns of
    // an earlier one from the files in the photos folder.
    exporting::Report run(std::vector<Album> albums, std::vector<std::string> strip = {},
                          bool on = true) {
        Request r;
        r.albums = std::move(albums);
        r.folder_path = photos.string();
        r.xlsx_path = (out / "out.xlsx").string();
        r.xmp_sidecars = on;
        r.strip_photos = std::move(strip);
        std::ostringstream diagnostics;
        return exporting::write_selection(r, diagnostics);
    }
    fs::path sidecar(const std::string& name) { return photos / (name + ".xmp"); }

    // Has to stay the first member: photos and out are initialised from it, and members are
    // initialised in the order of declaration.
    TempDir dir;
    fs::path photos = dir / "photos";
    fs::path out = dir / "out";
};

TEST_F(SidecarExportTest, AlbumReadsBackAsKeywordHierarchyAndLabelInExiftool) {
    const auto p1 = photo("IMG_1.JPG", 1);
    const auto p3 = photo("IMG_3.jpg", 3);
    const auto before = snapshot(photos);
    auto report = run({{"客户精选", {p1, p3}}});
    EXPECT_EQ(report.rows, 2);
    EXPECT_EQ(report.sidecars, 2);
    EXPECT_TRUE(report.sidecar_problems.empty());
    for (const auto* name : {"IMG_1.JPG", "IMG_3.jpg"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::is_regular_file(sidecar(name)));
        const json x = exiftool_xmp(sidecar(name));
        EXPECT_EQ(list_of(x, "Subject"), v({"客户精选"}));
        EXPECT_EQ(list_of(x, "HierarchicalSubject"), v({"选片|客户精选"}));
        EXPECT_EQ(text_of(x, "Label"), "客户精选");
        EXPECT_TRUE(well_formed_xml(sidecar(name)));
    }
    for (const auto& [name, bytes] : before)
        EXPECT_EQ(read_file(photos / name), bytes) << "the photo " << name << " is unchanged";
}

TEST_F(SidecarExportTest, APairGetsTheSidecarsOfBothFilesAndOfItsBaseNameARawAloneOfItsTwo) {
    const auto jpeg = photo("IMG_1.JPG", 1);
    const std::string raw = (photos / "IMG_1.RAF").string();
    testing_support::copy_raw_fixture("FujiFilm.raf", raw);
    const auto p3 = photo("IMG_3.jpg", 3);
    const std::string raw_alone = (photos / "IMG_2.rw2").string();
    testing_support::copy_raw_fixture("Panasonic.rw2", raw_alone);
    const auto before = snapshot(photos);
    // Built by hand because run() has no way to pass raw_files. That field ties the JPEG to its
    // RAW, while the RAW on its own is listed in the album like any photo.
    Request r;
    r.albums = {{"客户精选", {jpeg, p3, raw_alone}}};
    r.raw_files = {{jpeg, raw}};
    r.folder_path = photos.string();
    r.xlsx_path = (out / "out.xlsx").string();
    r.xmp_sidecars = true;
    std::ostringstream diagnostics;
    auto report = exporting::write_selection(r, diagnostics);
    EXPECT_TRUE(report.sidecar_problems.empty());
    // Three for the pair (JPG, RAF and base name), one for the JPEG alone, two for the RAW alone
    // (file name and base name).
    EXPECT_EQ(report.sidecars, 6);
    for (const auto* name : {"IMG_1.JPG.xmp", "IMG_1.RAF.xmp", "IMG_1.xmp", "IMG_3.jpg.xmp",
                             "IMG_2.rw2.xmp", "IMG_2.xmp"}) {
        SCOPED_TRACE(name);
        const json x = exiftool_xmp(photos / name);
        EXPECT_EQ(list_of(x, "Subject"), v({"客户精选"}));
        EXPECT_EQ(list_of(x, "HierarchicalSubject"), v({"选片|客户精选"}));
        EXPECT_EQ(text_of(x, "Label"), "客户精选");
    }
    EXPECT_FALSE(fs::exists(photos / "IMG_3.xmp")) << "a JPEG alone has no base-name sidecar";
    for (const auto& [name, bytes] : before)
        EXPECT_EQ(read_file(photos / name), bytes) << "the photo " << name << " is unchanged";
}

TEST_F(SidecarExportTest, AnotherToolsSidecarKeepsItsOwnAndTheAlbumFollowsThePhoto) {
    const auto p1 = photo("IMG_1.JPG", 1);
    write_file(sidecar("IMG_1.JPG"), other_tools_sidecar);

    run({{"A", {p1}}});
    run({{"A", {p1}}});
    json x = exiftool_xmp(sidecar("IMG_1.JPG"));
    EXPECT_EQ(text_of(x, "Rating"), "4");
    EXPECT_EQ(text_of(x, "Exposure2012"), "+0.35");
    EXPECT_EQ(text_of(x, "Mark"), "kept");
    // exiftool flattens a structure into one tag per field, so city inside Place is reported as
    // PlaceCity.
    EXPECT_EQ(text_of(x, "PlaceCity"), "Lyon");
    EXPECT_EQ(list_of(x, "Subject"), v({"landscape", "A"})) << "the album once, after two exports";
    EXPECT_EQ(list_of(x, "HierarchicalSubject"), v({"选片|A"}));
    EXPECT_EQ(text_of(x, "Label"), "A");

    const std::string after_second = read_file(sidecar("IMG_1.JPG"));
    run({{"A", {p1}}});
    EXPECT_EQ(read_file(sidecar("IMG_1.JPG")), after_second) << "nothing new: not rewritten";

    // Album A is still in the request but without the photo, so the request cannot say that the
    // photo was ever in it. A is taken out of the sidecar because the record beside the photos
    // names it; landscape is not in the record and stays.
    run({{"A", {}}, {"B", {p1}}});
    x = exiftool_xmp(sidecar("IMG_1.JPG"));
    EXPECT_EQ(list_of(x, "Subject"), v({"landscape", "B"}));
    EXPECT_EQ(list_of(x, "HierarchicalSubject"), v({"选片|B"}));
    EXPECT_EQ(text_of(x, "Label"), "B");
    EXPECT_EQ(text_of(x, "Rating"), "4");

    // Back to the strip: the album goes, the other tool's keyword and rating stay.
    run({{"B", {}}}, {p1});
    x = exiftool_xmp(sidecar("IMG_1.JPG"));
    EXPECT_EQ(list_of(x, "Subject"), v({"landscape"}));
    EXPECT_EQ(list_of(x, "HierarchicalSubject"), v({}));
    EXPECT_EQ(text_of(x, "Label"), "");
    EXPECT_EQ(text_of(x, "Rating"), "4");
}

TEST_F(SidecarExportTest, SidecarOfOursAloneGoesWhenThePhotoLeavesEveryAlbum) {
    const auto p1 = photo("IMG_1.JPG", 1);
    const auto p2 = photo("IMG_2.JPG", 2);
    run({{"A", {p1, p2}}});
    ASSERT_TRUE(fs::exists(sidecar("IMG_2.JPG")));
    // IMG_2 went back to the strip; the record knows what was ours.
    run({{"A", {p1}}}, {p2});
    EXPECT_FALSE(fs::exists(sidecar("IMG_2.JPG")));
    EXPECT_EQ(keywords_of(sidecar("IMG_1.JPG")).subject, v({"A"}));
    run({}, {p1, p2});
    EXPECT_FALSE(fs::exists(sidecar("IMG_1.JPG")));
    EXPECT_FALSE(fs::exists(photos / exporting::SidecarList::file_name)) << "nothing left to know";
    EXPECT_EQ(testing_support::names_in(photos), v({"IMG_1.JPG", "IMG_2.JPG"}));
}

TEST_F(SidecarExportTest, SidecarThatIsNoXmpIsLeftByteIdenticalAndNamed) {
    const auto bad = photo("IMG_1.JPG", 1);
    const auto link = photo("IMG_2.JPG", 2);
    const auto fifo = photo("IMG_3.JPG", 3);
    const auto good = photo("IMG_4.JPG", 4);
    const std::string garbage = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http:"
                                "//www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Descr";
    write_file(sidecar("IMG_1.JPG"), garbage);
    // A link in a sidecar's place (here to the photo itself) is never followed nor replaced.
    fs::create_symlink("IMG_2.JPG", sidecar("IMG_2.JPG"));
    // Opening a FIFO for reading normally blocks until a writer turns up, and nothing writes to
    // this one. An export that opened it like a plain file would hang the test rather than fail
    // it.
    ASSERT_EQ(::mkfifo(sidecar("IMG_3.JPG").c_str(), 0600), 0);
    const auto before = snapshot(photos);

    auto report = run({{"A", {bad, link, fifo, good}}});
    EXPECT_EQ(report.rows, 4) << "the export itself succeeds";
    EXPECT_EQ(read_file(sidecar("IMG_1.JPG")), garbage);
    EXPECT_TRUE(fs::is_symlink(sidecar("IMG_2.JPG")));
    EXPECT_TRUE(fs::is_fifo(sidecar("IMG_3.JPG")));
    // The link points at the photo, so a write through it would show up here as changed photo
    // bytes.
    for (const auto& [name, bytes] : before)
        EXPECT_EQ(read_file(photos / name), bytes) << name;
    ASSERT_EQ(report.sidecar_problems.size(), 3u);
    // Problems come in the order of the album, so entry i must name the sidecar of photo i + 1.
    // IMG_4, the good one, comes last and shows that the earlier three do not stop the rest.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(report.sidecar_problems[i].find(sidecar("IMG_" + std::to_string(i + 1) + ".JPG")),
                  std::string::npos)
            << report.sidecar_problems[i];
    EXPECT_EQ(keywords_of(sidecar("IMG_4.JPG")).subject, v({"A"}));
}

TEST_F(SidecarExportTest, ARecordThatCannotBeReadLeavesItsFolderAsItIsAndIsNamed) {
    const auto p1 = photo("IMG_1.JPG", 1);
    const fs::path record = photos / exporting::SidecarList::file_name;
    for (const auto& kind : unreadable_lists) {
        SCOPED_TRACE(kind.kind);
        // Each round starts with neither record nor sidecar. A sidecar left from the previous
        // round with its record gone would make A look like the user's own keyword. remove_all is
        // used because it also takes away a directory with its contents.
        fs::remove_all(record);
        fs::remove(sidecar("IMG_1.JPG"));
        run({{"A", {p1}}});
        if (!make_unreadable_list(record, kind))
            continue;
        testing_support::FifoUnblocker unblock(record); // a wait on the FIFO fails, not hangs
        const auto type = fs::symlink_status(record).type();
        // The digest has to read the record, so its mode is opened up first; the "mode 000" kind
        // is closed again right after, in time for the export. The type was noted before, without
        // following a link, to show at the end that the record was not replaced by something else.
        readable_again(record);
        const auto before = digests(photos);
        if (kind.kind == std::string("mode 000"))
            fs::permissions(record, fs::perms::none);

        // Saved over, the record would forget that "A" is ours, and A would stay for good.
        auto report = run({{"A", {}}, {"B", {p1}}});
        EXPECT_EQ(report.rows, 1) << "the workbook is written";
        ASSERT_EQ(report.sidecar_problems.size(), 1u);
        EXPECT_NE(report.sidecar_problems[0].find(record.string()), std::string::npos)
            << report.sidecar_problems[0];
        EXPECT_NE(report.sidecar_problems[0].find(kind.reason), std::string::npos)
            << report.sidecar_problems[0];
        readable_again(record);
        EXPECT_EQ(fs::symlink_status(record).type(), type);
        EXPECT_EQ(digests(photos), before) << "the record and the sidecar as they were";
    }
}

TEST_F(SidecarExportTest, HostileAlbumNamesComeOutAsWellFormedXmlThatReadsBack) {
    const std::vector<std::string> albums = {
        "[exec touch pwned]", "<", "&", "a\nb", "caf\xe9", "50%", "$x {y} \\z ;\"", "tab\tctl\x01",
    };
    std::vector<Album> request;
    std::vector<std::string> names;
    for (size_t i = 0; i < albums.size(); ++i) {
        names.push_back("IMG_" + std::to_string(i) + ".JPG");
        request.push_back({albums[i], {photo(names.back(), static_cast<int>(i))}});
    }
    // A photo of a name that is not UTF-8 gets its sidecar under its own bytes.
    const std::string odd = "caf\xe9.jpg";
    request.push_back({"客户精选", {photo(odd, 99)}});
    auto report = run(request);
    EXPECT_TRUE(report.sidecar_problems.empty());
    EXPECT_FALSE(fs::exists(photos / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    for (size_t i = 0; i < albums.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const fs::path s = sidecar(names[i]);
        ASSERT_TRUE(fs::exists(s));
        EXPECT_TRUE(well_formed_xml(s));
        const std::string keyword = exporting::keyword_text(albums[i]);
        const auto k = keywords_of(s);
        EXPECT_EQ(k.subject, v({keyword}));
        EXPECT_EQ(k.hierarchy, v({"选片|" + keyword}));
        EXPECT_EQ(k.label, keyword);
        EXPECT_EQ(list_of(exiftool_xmp(s), "Subject"), v({keyword}));
    }
    EXPECT_EQ(keywords_of(sidecar(odd)).subject, v({"客户精选"}));
}

TEST_F(SidecarExportTest, OptionOffCreatesAndChangesNoSidecar) {
    const auto p1 = photo("IMG_1.JPG", 1);
    const auto p2 = photo("IMG_2.JPG", 2);
    write_file(sidecar("IMG_1.JPG"), other_tools_sidecar);
    // This run leaves a record of what was put into the sidecars; the next line then sets the
    // first one back to the other tool's text. With the option off, neither the outdated record
    // nor IMG_2's move to the strip may lead to a change.
    run({{"A", {p1, p2}}}, {}, true);
    write_file(sidecar("IMG_1.JPG"), other_tools_sidecar);
    const auto before = snapshot(photos);
    run({{"B", {p1, p2}}}, {}, false);
    run({{"B", {p1}}}, {p2}, false);
    EXPECT_EQ(snapshot(photos), before);
}

TEST_F(SidecarExportTest, SidecarThatCannotBeWrittenIsNamedAndTheExportSucceeds) {
    // A photo name at the length limit leaves no room for ".xmp".
    const auto longest = photo(std::string(251, 'a') + ".JPG", 1);
    // 251 letters and ".JPG" make 255 bytes, the usual limit of a file name; with ".xmp" it would
    // be 259, so creating the sidecar fails although the photo itself exists.
    auto report = run({{"A", {longest}}});
    EXPECT_EQ(report.rows, 1);
    EXPECT_TRUE(fs::exists(out / "out.xlsx"));
    ASSERT_EQ(report.sidecar_problems.size(), 1u);
    EXPECT_NE(report.sidecar_problems[0].find(longest + ".xmp"), std::string::npos);

    if (::geteuid() == 0)
        return; // root writes into read-only folders
    fs::remove(longest);
    const auto p1 = photo("IMG_1.JPG", 1);
    fs::permissions(photos, fs::perms::owner_read | fs::perms::owner_exec);
    report = run({{"A", {p1}}});
    // Write permission comes back before the checks, because a failed ASSERT leaves the test at
    // once and the temporary folder could then not be emptied.
    fs::permissions(photos, fs::perms::owner_all);
    EXPECT_EQ(report.rows, 1);
    ASSERT_FALSE(report.sidecar_problems.empty());
    EXPECT_NE(report.sidecar_problems[0].find(photos.string()), std::string::npos);
    EXPECT_FALSE(fs::exists(sidecar("IMG_1.JPG")));
}

} // namespace
