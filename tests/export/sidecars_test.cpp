// The albums written as keywords into XMP sidecars beside the exported photos.
#include "export/fixtures.h"
#include "export/sidecar.h"
#include "export/sidecar_list.h"
#include "export/sidecar_xml.h"
#include "export/sidecars.h"
#include "export/workbook.h"

#include "base/folder.h"
#include "support/other_user.h"
#include "support/sync_calls.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>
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
    // "-XMP:all" limits the output to XMP properties, so file sizes and dates stay out of the
    // object. Parsing is told not to throw: output that is no JSON becomes a discarded value,
    // fails is_array() and comes back as an empty object.
    auto r = run_program({"/usr/bin/exiftool", "-j", "-XMP:all", file.string()});
    EXPECT_EQ(r.status, 0) << "exiftool (libimage-exiftool-perl) failed on " << file;
    json j = json::parse(r.output, nullptr, false);
    if (!j.is_array() || j.empty())
        return json::object();
    return j[0];
}

// exiftool gives a list of one as its item.
std::vector<std::string> list_of(const json& obj, const char* key) {
    // An absent property and an empty list look alike to the caller, so a test can expect v({})
    // once the last keyword has gone.
    if (!obj.contains(key))
        return {};
    const json& v = obj[key];
    if (v.is_array())
        return v.get<std::vector<std::string>>();
    // exiftool prints a value that looks like a number without quotes, so it arrives as a JSON
    // number; dump() turns it back into text.
    return {v.is_string() ? v.get<std::string>() : v.dump()};
}

// Gives "" for an absent property, which is how the tests state that no label is there. A rating
// of 4 arrives as a number and comes back as "4".
std::string text_of(const json& obj, const char* key) {
    if (!obj.contains(key))
        return "";
    return obj[key].is_string() ? obj[key].get<std::string>() : obj[key].dump();
}

// Whether python3's XML parser (expat, strict XML 1.0) takes the file.
bool well_formed_xml(const fs::path& file) {
    // A parse error ends the script with an uncaught exception and so a non-zero status; nothing
    // is read from its output.
    return run_python("import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])",
                      {file.string()})
               .status == 0;
}

// Reads with the export's own parser. Tests that need an independent opinion ask exiftool, exiv2
// or rdflib as well, since a mistake shared by the export's reader and writer would not show here.
exporting::SidecarKeywords keywords_of(const fs::path& sidecar) {
    return exporting::read_sidecar_keywords(read_file(sidecar), sidecar.string());
}

// Gives a braced list a type that EXPECT_EQ can compare; the parentheses of the call also keep its
// commas from splitting the macro's arguments.
std::vector<std::string> v(std::initializer_list<std::string> items) {
    return items;
}

// A sidecar of another program that holds the keywords `items` (and the label `label`, when not
// empty) and nothing else.
std::string xmp_with_subject(const std::vector<std::string>& items, const std::string& label = {}) {
    // Items and label are pasted in without escaping, so pass text free of markup characters such
    // as '&', '<' and quotes.
    std::string s = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/"
                    "1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" xmlns:dc=\"http:"
                    "//purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";
    if (!label.empty())
        s += " xmp:Label=\"" + label + "\"";
    s += ">";
    // Without items there is no dc:subject element at all, rather than an empty Bag.
    if (!items.empty()) {
        s += "<dc:subject><rdf:Bag>";
        for (const auto& item : items)
            s += "<rdf:li>" + item + "</rdf:li>";
        s += "</rdf:Bag></dc:subject>";
    }
    return s + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// ---- the merge of one sidecar ----------------------------------------------------------------

TEST(KeywordText, ValidTextStaysAndOtherBytesTakeTheJournalsEscape) {
    // Escaping is all or nothing. "50% off" is valid and stays, but one bad byte makes the whole
    // text escaped, the percent sign included: "caf\xe9 50%" becomes "caf%E9 50%25". Otherwise a
    // literal '%' could not be told from an escape. The NUL case gives its length because a plain
    // literal would end at the NUL.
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

// The rule under test is ownership: a keyword is taken out only if `before` says an earlier export
// put it in. A keyword found in the file that `before` does not name belongs to the user, even
// when it equals an album's name.
TEST(MergeSidecar, AddsOnceTakesOutOnlyWhatItPutInAndNeverSetsALabel) {
    struct Case {
        const char* what;
        std::vector<std::string> existing_subject; // with no subject and no label: no sidecar
        std::string existing_label;
        // What the record of earlier exports claims as ours, in the order keywords, hierarchical
        // keywords, label.
        SidecarOwned before;
        std::vector<std::string> albums;
        std::vector<std::string> subject; // after the merge
        std::string label;
        // What the merge may claim afterwards. It leaves out an album whose keyword was already
        // there as the user's, so a later export does not delete it.
        std::set<std::string> owned_subject;
    };
    // Traced for "moved from A to B": the file has x and A, and `before` owns A. A goes, x stays
    // in its place, B is appended, giving {x, B} with B owned. With an empty `before`, as in
    // "left, but the keyword was the user's", the same A stays. The "moved" case also claims a
    // hierarchical keyword that the file does not hold, which must do no harm.
    const Case cases[] = {
        {"new sidecar", {}, "", {}, {"A"}, {"A"}, "", {"A"}},
        {"two albums", {}, "", {}, {"A", "B"}, {"A", "B"}, "", {"A", "B"}},
        {"the user's own keyword of the album's name is not ours",
         {"A", "x"},
         "",
         {},
         {"A"},
         {"A", "x"},
         "",
         {}},
        {"moved from A to B",
         {"x", "A"},
         "",
         {{"A"}, {"选片|A"}, {}},
         {"B"},
         {"x", "B"},
         "",
         {"B"}},
        {"left every album: ours go, the user's stay",
         {"A", "x"},
         "",
         {{"A"}, {}, {}},
         {},
         {"x"},
         "",
         {}},
        {"left, but the keyword was the user's", {"A"}, "", {}, {}, {"A"}, "", {}},
        {"a colour label stays", {"x"}, "Red", {}, {"A"}, {"x", "A"}, "Red", {"A"}},
        {"a label an earlier export wrote goes",
         {"A"},
         "A",
         {{"A"}, {}, {"A"}},
         {"A"},
         {"A"},
         "",
         {"A"}},
        {"a label of the album's name we did not write stays",
         {},
         "A",
         {},
         {"A"},
         {"A"},
         "A",
         {"A"}},
        {"our old label, since changed by the user, stays",
         {"A"},
         "Red",
         {{"A"}, {}, {"A"}},
         {},
         {},
         "Red",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Empty text is how merge_sidecar() is told that there is no sidecar yet.
        const std::string existing = c.existing_subject.empty() && c.existing_label.empty()
                                         ? ""
                                         : xmp_with_subject(c.existing_subject, c.existing_label);
        auto m = exporting::merge_sidecar(existing, c.albums, c.before, "s.xmp");
        // The merged text counts only when `changed` is set; otherwise the existing bytes are the
        // result, as when a photo in no album has nothing of ours in its sidecar.
        const std::string now = m.changed ? m.xmp : existing;
        const auto k = exporting::read_sidecar_keywords(now, "s.xmp");
        EXPECT_EQ(k.subject, c.subject);
        std::vector<std::string> hierarchy;
        std::set<std::string> owned_hierarchy;
        // The hierarchical keyword is expected and owned for each album, even where the plain
        // keyword is the user's. In that case `owned.subject` is empty while `owned.hierarchy`
        // still holds "选片|A".
        for (const auto& a : c.albums) {
            hierarchy.push_back("选片|" + a);
            owned_hierarchy.insert("选片|" + a);
        }
        EXPECT_EQ(k.hierarchy, hierarchy);
        EXPECT_EQ(k.label, c.label);
        EXPECT_EQ(m.owned.subject, c.owned_subject);
        EXPECT_EQ(m.owned.hierarchy, owned_hierarchy);
        EXPECT_TRUE(m.owned.label.empty()) << "no label is ours after a merge";
        // Merging the result again changes nothing, so the file is not rewritten.
        EXPECT_FALSE(exporting::merge_sidecar(now, c.albums, m.owned, "s.xmp").changed);
    }
}

// An empty text together with `changed` means that the sidecar has no reason to exist any more.
// Passing on `m.owned` is essential: without it A would count as the user's keyword and stay.
TEST(MergeSidecar, NothingLeftButOursLeavesNoContent) {
    auto m = exporting::merge_sidecar("", {"A"}, {}, "s.xmp");
    auto gone = exporting::merge_sidecar(m.xmp, {}, m.owned, "s.xmp");
    EXPECT_TRUE(gone.changed);
    EXPECT_TRUE(gone.xmp.empty());
    EXPECT_TRUE(gone.owned.empty());
}

TEST(MergeSidecar, BytesThatAreNotXmpAreRefusedWithTheReason) {
    // A good sidecar, whose first half serves as the "cut short" case below.
    const std::string xmp = exporting::merge_sidecar("", {"A"}, {}, "s.xmp").xmp;
    // The binary case passes its length of 10 because it holds a NUL, at which a plain literal
    // would be cut to four bytes.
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
            // The last argument is only a name here: the bytes come in as the first argument and
            // nothing exists at that path. The error has to carry the name so that the export can
            // tell the user which file it refused.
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
    // The record is made of lines with tab-separated fields, so a tab or newline in a name would
    // break it apart unless escaped, and the '%' must not be taken for an escape on the way back.
    // The byte E9 is not valid UTF-8 here and must survive too.
    const std::string name = "caf\xe9 %\t\n.JPG.xmp";
    const SidecarOwned owned{{"A\tb", "50%"}, {"选片|A\tb"}, {"line\nbreak"}};
    const base::Folder folder(dir.path().string(), "open");
    {
        // The inner scope ends this list before `again` is made, so what `again` knows can only
        // have come from the disk.
        exporting::SidecarList list(folder);
        list.set(name, owned);
        list.set("other.xmp", {{"B"}, {}, {}});
        list.save();
    }
    exporting::SidecarList again(folder);
    EXPECT_EQ(again.owned(name), owned);
    EXPECT_EQ(again.names().size(), 2u);
    // Setting an empty record for a name drops that name. Once no name is left, save() removes the
    // file instead of leaving an empty one behind.
    again.set(name, {});
    again.set("other.xmp", {});
    again.save();
    EXPECT_FALSE(fs::exists(dir / exporting::SidecarList::file_name)) << "an empty record goes";
}

TEST(SidecarList, LinesNamingAnythingButASidecarHereAreIgnored) {
    TempDir dir;
    // A line reads kind, sidecar name, keyword, and ends in a newline. The first three name
    // something outside the folder, in a subfolder, or not a sidecar; "colour" is no known kind;
    // the last has no newline, as after a write that was cut off. That leaves the one "subject"
    // line for ok.xmp.
    write_file(dir / exporting::SidecarList::file_name,
               "subject\t../up.xmp\tA\nsubject\tsub/x.xmp\tA\nsubject\tIMG_1.JPG\tA\n"
               "colour\tok.xmp\tA\nsubject\tok.xmp\tA\nsubject\tcut.xmp\tA");
    const base::Folder folder(dir.path().string(), "open");
    exporting::SidecarList list(folder);
    EXPECT_EQ(list.names(), v({"ok.xmp"}));
    EXPECT_EQ(list.owned("ok.xmp").subject, std::set<std::string>{"A"});
}

TEST(SidecarPaths, FileNameFormBesideEachFileAndBaseNameFormForTheRaw) {
    struct Case {
        // An empty `raw` means a JPEG alone, `raw` equal to `photo` a raw file alone, and two
        // different paths a pair.
        std::string photo, raw;
        std::vector<std::string> sidecars;
    };
    // A JPEG alone gets one sidecar, a raw file alone two, a pair three. The base-name form cuts
    // the last extension of the file name only: "/p.d/a.b.NEF" gives "/p.d/a.b.xmp", with the dots
    // in the folder and in "a.b" left alone.
    const Case cases[] = {
        {"/p/IMG_3.jpg", "", {"/p/IMG_3.jpg.xmp"}},
        {"/p/IMG_1.JPG", "/p/IMG_1.RAF", {"/p/IMG_1.JPG.xmp", "/p/IMG_1.RAF.xmp", "/p/IMG_1.xmp"}},
        {"/p/IMG_2.rw2", "/p/IMG_2.rw2", {"/p/IMG_2.rw2.xmp", "/p/IMG_2.xmp"}},
        {"/p.d/a.b.NEF", "/p.d/a.b.NEF", {"/p.d/a.b.NEF.xmp", "/p.d/a.b.xmp"}},
        {"rel.dng", "rel.dng", {"rel.dng.xmp", "rel.xmp"}},
    };
    // The vectors are compared in order, so the sequence photo, raw, base name is part of what is
    // checked.
    for (const auto& c : cases)
        EXPECT_EQ(exporting::sidecar_paths(c.photo, c.raw), c.sidecars) << c.photo;
}

// ---- sidecars written by the export -----------------------------------------------------------

class SidecarExportTest : public ::testing::Test {
  protected:
    // The workbook goes into a folder of its own, so a snapshot of `photos` shows photos, sidecars
    // and the record without the workbook among them.
    void SetUp() override {
        fs::create_directories(photos);
        fs::create_directories(out);
    }
    std::string photo(const std::string& name, int seed = 0) {
        return put(photos, name, encode(pattern(40, 30, seed), ".jpg"));
    }
    // `strip` lists photos that went back to the strip, that is, out of the albums, so that what
    // earlier exports wrote for them can be taken out. Raw files are not covered: a test with
    // pairs fills in its own Request.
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
    // Appends ".xmp" to whatever it is given, so "IMG_2.JPG" gives the file-name form and a bare
    // "IMG_2" the base-name form.
    fs::path sidecar(const std::string& name) { return photos / (name + ".xmp"); }

    // Must stay declared before `photos` and `out`: members are initialised in the order of
    // declaration, and both paths are built from it.
    TempDir dir;
    fs::path photos = dir / "photos";
    fs::path out = dir / "out";
};

TEST_F(SidecarExportTest, AlbumReadsBackAsKeywordAndHierarchyInExiftool) {
    const auto p1 = photo("IMG_1.JPG", 1);
    const auto p3 = photo("IMG_3.jpg", 3);
    // Taken before any sidecar exists, so it holds just the photos. The loop at the end looks up
    // these names and is not disturbed by the files the export adds.
    const auto before = snapshot(photos);
    auto report = run({{"客户精选", {p1, p3}}});
    EXPECT_EQ(report.rows, 2);
    EXPECT_EQ(report.sidecars, 2);
    EXPECT_TRUE(report.sidecar_problems.empty());
    for (const auto* name : {"IMG_1.JPG", "IMG_3.jpg"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::is_regular_file(sidecar(name)));
        // exiftool reads the result here, not the export's own parser, so this also shows that
        // another program understands the sidecar.
        const json x = exiftool_xmp(sidecar(name));
        EXPECT_EQ(list_of(x, "Subject"), v({"客户精选"}));
        EXPECT_EQ(list_of(x, "HierarchicalSubject"), v({"选片|客户精选"}));
        EXPECT_EQ(text_of(x, "Label"), "") << "the album is no colour label";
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
    Request r;
    r.albums = {{"客户精选", {jpeg, p3, raw_alone}}};
    // The raw file is not in the album; this entry alone makes it part of the photo, and with it
    // come the sidecars IMG_1.RAF.xmp and IMG_1.xmp.
    r.raw_files = {{jpeg, raw}};
    r.folder_path = photos.string();
    r.xlsx_path = (out / "out.xlsx").string();
    r.xmp_sidecars = true;
    std::ostringstream diagnostics;
    auto report = exporting::write_selection(r, diagnostics);
    EXPECT_TRUE(report.sidecar_problems.empty());
    // Three for the pair, one for the JPEG alone and two for the raw file alone: 3 + 1 + 2 = 6.
    EXPECT_EQ(report.sidecars, 6);
    for (const auto* name : {"IMG_1.JPG.xmp", "IMG_1.RAF.xmp", "IMG_1.xmp", "IMG_3.jpg.xmp",
                             "IMG_2.rw2.xmp", "IMG_2.xmp"}) {
        SCOPED_TRACE(name);
        const json x = exiftool_xmp(photos / name);
        EXPECT_EQ(list_of(x, "Subject"), v({"客户精选"}));
        EXPECT_EQ(list_of(x, "HierarchicalSubject"), v({"选片|客户精选"}));
        EXPECT_EQ(text_of(x, "Label"), "");
    }
    EXPECT_FALSE(fs::exists(photos / "IMG_3.xmp")) << "a JPEG alone has no base-name sidecar";
    for (const auto& [name, bytes] : before)
        EXPECT_EQ(read_file(photos / name), bytes) << "the photo " << name << " is unchanged";
}

TEST_F(SidecarExportTest, AnotherToolsSidecarKeepsItsOwnAndTheAlbumFollowsThePhoto) {
    const auto p1 = photo("IMG_1.JPG", 1);
    write_file(sidecar("IMG_1.JPG"), other_tools_sidecar);

    run({{"A", {p1}}});
    // The second export finds "A" in the file. The record saved by the first one says that it is
    // ours, so it is neither added twice nor handed over to the user, and the move to B further
    // down can still take it out.
    run({{"A", {p1}}});
    json x = exiftool_xmp(sidecar("IMG_1.JPG"));
    EXPECT_EQ(text_of(x, "Rating"), "4");
    EXPECT_EQ(text_of(x, "Exposure2012"), "+0.35");
    EXPECT_EQ(text_of(x, "Mark"), "kept");
    // exiftool flattens a structure, joining the names of the struct and its field: foo:city
    // inside foo:Place is reported as PlaceCity.
    EXPECT_EQ(text_of(x, "PlaceCity"), "Lyon");
    EXPECT_EQ(list_of(x, "Subject"), v({"landscape", "A"})) << "the album once, after two exports";
    EXPECT_EQ(list_of(x, "HierarchicalSubject"), v({"选片|A"}));
    EXPECT_EQ(text_of(x, "Label"), "");

    // Compared as bytes, because a rewrite with the same meaning but another layout would pass the
    // exiftool checks.
    const std::string after_second = read_file(sidecar("IMG_1.JPG"));
    run({{"A", {p1}}});
    EXPECT_EQ(read_file(sidecar("IMG_1.JPG")), after_second) << "nothing new: not rewritten";

    // Album A is still there but no longer holds the photo. Its keyword goes, B comes after
    // "landscape", and the user's keyword keeps its place.
    run({{"A", {}}, {"B", {p1}}});
    x = exiftool_xmp(sidecar("IMG_1.JPG"));
    EXPECT_EQ(list_of(x, "Subject"), v({"landscape", "B"}));
    EXPECT_EQ(list_of(x, "HierarchicalSubject"), v({"选片|B"}));
    EXPECT_EQ(text_of(x, "Label"), "");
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
    // No album is left, so both photos are named as strip photos. With the last keyword of ours
    // gone, the record has no entry left and is deleted as well.
    run({}, {p1, p2});
    EXPECT_FALSE(fs::exists(sidecar("IMG_1.JPG")));
    EXPECT_FALSE(fs::exists(photos / exporting::SidecarList::file_name)) << "nothing left to know";
    // An exact listing, so a temporary file left behind by the export would also fail here.
    EXPECT_EQ(testing_support::names_in(photos), v({"IMG_1.JPG", "IMG_2.JPG"}));
}

TEST_F(SidecarExportTest, SidecarThatIsNoXmpIsLeftByteIdenticalAndNamed) {
    const auto bad = photo("IMG_1.JPG", 1);
    const auto link = photo("IMG_2.JPG", 2);
    const auto fifo = photo("IMG_3.JPG", 3);
    const auto good = photo("IMG_4.JPG", 4);
    // Ends in the middle of a tag. If the export took it for an empty sidecar it would overwrite
    // what may be another program's data.
    const std::string garbage = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http:"
                                "//www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Descr";
    write_file(sidecar("IMG_1.JPG"), garbage);
    // A link in a sidecar's place (here to the photo itself) is never followed nor replaced.
    fs::create_symlink("IMG_2.JPG", sidecar("IMG_2.JPG"));
    // Opening a FIFO for reading blocks until someone writes to it, so an export that simply
    // opened whatever stands at the path would hang here.
    ASSERT_EQ(::mkfifo(sidecar("IMG_3.JPG").c_str(), 0600), 0);
    const auto before = snapshot(photos);

    auto report = run({{"A", {bad, link, fifo, good}}});
    // Problems with sidecars are reported beside the result; they never keep a photo out of the
    // workbook.
    EXPECT_EQ(report.rows, 4) << "the export itself succeeds";
    EXPECT_EQ(read_file(sidecar("IMG_1.JPG")), garbage);
    EXPECT_TRUE(fs::is_symlink(sidecar("IMG_2.JPG")));
    EXPECT_TRUE(fs::is_fifo(sidecar("IMG_3.JPG")));
    for (const auto& [name, bytes] : before)
        EXPECT_EQ(read_file(photos / name), bytes) << name;
    ASSERT_EQ(report.sidecar_problems.size(), 3u);
    // The problems come in the order of the photos, so problem 0 has to name IMG_1.JPG.xmp,
    // problem 1 IMG_2.JPG.xmp and problem 2 IMG_3.JPG.xmp.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(report.sidecar_problems[i].find(sidecar("IMG_" + std::to_string(i + 1) + ".JPG")),
                  std::string::npos)
            << report.sidecar_problems[i];
    // The good photo comes after the three bad ones in the album, so this shows that the export
    // goes on past a sidecar it must leave alone.
    EXPECT_EQ(keywords_of(sidecar("IMG_4.JPG")).subject, v({"A"}));
}

TEST_F(SidecarExportTest, ARecordThatCannotBeReadLeavesItsFolderAsItIsAndIsNamed) {
    const auto p1 = photo("IMG_1.JPG", 1);
    const fs::path record = photos / exporting::SidecarList::file_name;
    for (const auto& kind : unreadable_lists) {
        SCOPED_TRACE(kind.kind);
        // Each pass starts afresh: whatever the last one left in the record's place goes, along
        // with the sidecar, and the export below writes both again before the record is spoiled.
        fs::remove_all(record);
        fs::remove(sidecar("IMG_1.JPG"));
        run({{"A", {p1}}});
        // Some kinds cannot be made in some surroundings, such as a file that root may not read;
        // such a kind is passed over rather than failed.
        if (!make_unreadable_list(record, kind))
            continue;
        testing_support::FifoUnblocker unblock(record); // a wait on the FIFO fails, not hangs
        // Checked again after the export. A record replaced by a fresh regular file would show up
        // here even if its bytes happened to match.
        const auto type = fs::symlink_status(record).type();
        // The digests need to read the record, so it gets its mode back for a moment. The mode 000
        // case then has to take it away again, or the export would meet a readable record and the
        // case would test nothing.
        readable_again(record);
        const auto before = digests(photos);
        if (kind.kind == std::string("mode 000"))
            fs::permissions(record, fs::perms::none);

        // Saved over, the record would forget that "A" is ours, and A would stay for good.
        auto report = run({{"A", {}}, {"B", {p1}}});
        EXPECT_EQ(report.rows, 1) << "the workbook is written";
        // One problem for the folder, naming the record. The sidecar is left out for that same
        // reason and gets no line of its own.
        ASSERT_EQ(report.sidecar_problems.size(), 1u);
        EXPECT_NE(report.sidecar_problems[0].find(record.string()), std::string::npos)
            << report.sidecar_problems[0];
        EXPECT_NE(report.sidecar_problems[0].find(kind.reason), std::string::npos)
            << report.sidecar_problems[0];
        // Makes the digests below possible once more for the mode 000 case.
        readable_again(record);
        EXPECT_EQ(fs::symlink_status(record).type(), type);
        EXPECT_EQ(digests(photos), before) << "the record and the sidecar as they were";
    }
}

// The names hold markup characters, a line break, bytes that are not UTF-8, control characters,
// and text that a command interpreter would act on.
TEST_F(SidecarExportTest, HostileAlbumNamesComeOutAsWellFormedXmlThatReadsBack) {
    const std::vector<std::string> albums = {
        "[exec touch pwned]", "<", "&", "a\nb", "caf\xe9", "50%", "$x {y} \\z ;\"", "tab\tctl\x01",
    };
    std::vector<Album> request;
    std::vector<std::string> names;
    for (size_t i = 0; i < albums.size(); ++i) {
        names.push_back("IMG_" + std::to_string(i) + ".JPG");
        // One photo per album, so each sidecar holds exactly one keyword and a failure points at
        // one name.
        request.push_back({albums[i], {photo(names.back(), static_cast<int>(i))}});
    }
    // A photo of a name that is not UTF-8 gets its sidecar under its own bytes.
    const std::string odd = "caf\xe9.jpg";
    request.push_back({"客户精选", {photo(odd, 99)}});
    auto report = run(request);
    EXPECT_TRUE(report.sidecar_problems.empty());
    // Run as a command, the first album's name would leave a file "pwned" in the current folder;
    // both folders where it could turn up are checked.
    EXPECT_FALSE(fs::exists(photos / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    for (size_t i = 0; i < albums.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const fs::path s = sidecar(names[i]);
        ASSERT_TRUE(fs::exists(s));
        EXPECT_TRUE(well_formed_xml(s));
        // The sidecar holds the album's name as keyword_text() gives it: "50%" is valid and stays
        // as it is, while "caf\xe9" is stored as "caf%E9".
        const std::string keyword = exporting::keyword_text(albums[i]);
        const auto k = keywords_of(s);
        EXPECT_EQ(k.subject, v({keyword}));
        EXPECT_EQ(k.hierarchy, v({"选片|" + keyword}));
        EXPECT_EQ(k.label, "");
        // The same keyword through exiftool, which shows that the escaping is plain XML and not a
        // convention only the export's own reader knows.
        EXPECT_EQ(list_of(exiftool_xmp(s), "Subject"), v({keyword}));
    }
    EXPECT_EQ(keywords_of(sidecar(odd)).subject, v({"客户精选"}));
}

TEST_F(SidecarExportTest, OptionOffCreatesAndChangesNoSidecar) {
    const auto p1 = photo("IMG_1.JPG", 1);
    const auto p2 = photo("IMG_2.JPG", 2);
    write_file(sidecar("IMG_1.JPG"), other_tools_sidecar);
    // Runs once with the option on so that a record and sidecars exist. Without them the exports
    // below would have nothing they could wrongly change.
    run({{"A", {p1, p2}}}, {}, true);
    // Puts the other program's text back, so the record now claims a keyword that this sidecar no
    // longer holds.
    write_file(sidecar("IMG_1.JPG"), other_tools_sidecar);
    const auto before = snapshot(photos);
    // The first of two exports with the option off: both photos would change from A to B. In the
    // second, IMG_2 is a strip photo and would lose its keyword. The snapshot covers the record
    // too.
    run({{"B", {p1, p2}}}, {}, false);
    run({{"B", {p1}}}, {p2}, false);
    EXPECT_EQ(snapshot(photos), before);
}

TEST_F(SidecarExportTest, SidecarThatCannotBeWrittenIsNamedAndTheExportSucceeds) {
    // A photo name at the length limit leaves no room for ".xmp".
    const auto longest = photo(std::string(251, 'a') + ".JPG", 1);
    auto report = run({{"A", {longest}}});
    EXPECT_EQ(report.rows, 1);
    EXPECT_TRUE(fs::exists(out / "out.xlsx"));
    ASSERT_EQ(report.sidecar_problems.size(), 1u);
    EXPECT_NE(report.sidecar_problems[0].find(longest + ".xmp"), std::string::npos);

    if (::geteuid() == 0)
        return; // root writes into read-only folders
    // Removed so that its sidecar does not add a problem of its own to the next export.
    fs::remove(longest);
    const auto p1 = photo("IMG_1.JPG", 1);
    // Read and search permission let the export read the photo, but no file can be created in the
    // folder, neither a sidecar nor the record.
    fs::permissions(photos, fs::perms::owner_read | fs::perms::owner_exec);
    report = run({{"A", {p1}}});
    // Given back before the checks: a failing ASSERT returns at once, and the temporary folder
    // could then not be emptied.
    fs::permissions(photos, fs::perms::owner_all);
    EXPECT_EQ(report.rows, 1);
    ASSERT_FALSE(report.sidecar_problems.empty());
    // Only the folder's path is looked for, because either the record or the sidecar may be the
    // file named.
    EXPECT_NE(report.sidecar_problems[0].find(photos.string()), std::string::npos);
    EXPECT_FALSE(fs::exists(sidecar("IMG_1.JPG")));
}

// ---- sidecars that are not ours to change -----------------------------------------------------

// What exiv2 (the command-line tool) reads in a sidecar: "key type count value" lines, sorted,
// without the keywords the export owns.
std::vector<std::string> exiv2_properties(const fs::path& file) {
    // The letters after -PX pick the columns key, type, count and translated value, so a change of
    // type, say from a list to a text, shows up as well as a change of value.
    auto r = run_program({"/usr/bin/exiv2", "-PXkyct", file.string()});
    EXPECT_EQ(r.status, 0) << "exiv2 (the exiv2 package) failed on " << file;
    std::vector<std::string> out;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        // The columns are padded with spaces: one space between words is enough.
        std::istringstream words(line);
        std::string word, joined;
        while (words >> word)
            joined += (joined.empty() ? "" : " ") + word;
        // All of both keyword lists is left out, the user's own keywords included. A test that
        // cares about those has to check them separately with keywords_of().
        if (!joined.starts_with("Xmp.dc.subject") &&
            !joined.starts_with("Xmp.lr.hierarchicalSubject"))
            out.push_back(joined);
    }
    // Sorted, so a comparison is about the properties themselves and not about their order in the
    // file.
    std::sort(out.begin(), out.end());
    return out;
}

// Runs exiv2's command-line tool with `args` on `file`.
void exiv2_modify(const fs::path& file, std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/exiv2");
    args.push_back(file.string());
    // ASSERT returns from this helper only, and the calling test runs on. The caller has to check
    // that the fixture came out as intended.
    ASSERT_EQ(run_program(args).status, 0) << "exiv2 could not write " << file;
}

TEST_F(SidecarExportTest, AColourLabelAndEveryDarktablePropertyStay) {
    const auto p1 = photo("IMG_1.JPG", 1);
    // A sidecar as darktable leaves one with a red label, made by exiv2.
    write_file(sidecar("IMG_1.JPG"), xmp_with_subject({"darktable|format|jpg"}));
    // The commands run in order: "reg" has to come first, as exiv2 does not know the darktable
    // prefix before that and the later "set" commands use it.
    exiv2_modify(sidecar("IMG_1.JPG"),
                 {"-M", "reg darktable http://darktable.sf.net/", "-M", "set Xmp.xmp.Label Red",
                  "-M", "set Xmp.darktable.colorlabels XmpSeq 0", "-M",
                  "set Xmp.darktable.xmp_version 5", "-M", "set Xmp.xmp.Rating 3", "-M",
                  "set Xmp.darktable.history_end 2"});
    const auto before = exiv2_properties(sidecar("IMG_1.JPG"));
    // Without this check the test would also pass if exiv2 had written no label, since before and
    // after would then agree on its absence. The 3 is the length of "Red".
    ASSERT_NE(std::find(before.begin(), before.end(), "Xmp.xmp.Label XmpText 3 Red"), before.end())
        << "the fixture holds the label";

    // The photo joins A, moves to B and then leaves every album. In the last pass no album holds
    // it, and it is named only as a strip photo.
    for (const auto& albums : {std::vector<Album>{{"A", {p1}}},
                               {{"A", {}}, {"B", {p1}}},
                               std::vector<Album>{{"B", {}}}}) {
        auto report = run(albums, {p1});
        EXPECT_TRUE(report.sidecar_problems.empty());
        EXPECT_EQ(exiv2_properties(sidecar("IMG_1.JPG")), before);
        EXPECT_EQ(text_of(exiftool_xmp(sidecar("IMG_1.JPG")), "Label"), "Red");
    }
    // exiv2_properties() leaves the keywords out, so the one darktable put there is checked here,
    // after the album's own has come and gone.
    EXPECT_EQ(keywords_of(sidecar("IMG_1.JPG")).subject, v({"darktable|format|jpg"}));
}

// A label is taken out only if the record claims one and the file still holds that same text.
// "Red" on disk with "A" in the record means that someone changed it since, so it stays.
TEST_F(SidecarExportTest, ALabelAnEarlierExportWroteGoesAndAnyOtherStays) {
    struct Case {
        const char* what;
        const char* label_on_disk;
        const char* recorded_label; // "" for none
        const char* label_after;
    };
    const Case cases[] = {
        {"ours", "A", "A", ""},
        {"the user's, of the album's name", "A", "", "A"},
        {"ours once, since changed by the user", "Red", "A", "Red"},
    };
    const auto p1 = photo("IMG_1.JPG", 1);
    const fs::path record = photos / exporting::SidecarList::file_name;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(sidecar("IMG_1.JPG"), xmp_with_subject({"A"}, c.label_on_disk));
        // The record is written by hand because the export no longer writes labels, so a "label"
        // line cannot be had from a run of it.
        std::string lines = "subject\tIMG_1.JPG.xmp\tA\n";
        // Tests the first character: an empty text adds no label line at all, so the record claims
        // only the keyword.
        if (*c.recorded_label)
            lines += std::string("label\tIMG_1.JPG.xmp\t") + c.recorded_label + "\n";
        write_file(record, lines);
        auto report = run({{"A", {p1}}});
        EXPECT_TRUE(report.sidecar_problems.empty());
        const auto k = keywords_of(sidecar("IMG_1.JPG"));
        EXPECT_EQ(k.label, c.label_after);
        EXPECT_EQ(k.subject, v({"A"}));
        // Holds in all three cases. Where the label stays, the claim to it is dropped all the
        // same, so a later export cannot take it out either.
        EXPECT_EQ(read_file(record).find("label\t"), std::string::npos) << "no label is ours now";
    }
}

TEST_F(SidecarExportTest, ASidecarOrRecordThatIsALinkIsLeftAndNamed) {
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    const auto p1 = photo("IMG_1.JPG", 1);
    const auto p2 = photo("IMG_2.JPG", 2);
    const fs::path record = photos / exporting::SidecarList::file_name;
    struct Case {
        const char* what;
        // The path that becomes a symbolic link to the target outside the photo folder.
        fs::path link;
        // What the target holds before the export and has to hold afterwards.
        std::string target_bytes;
    };
    const Case cases[] = {
        {"a sidecar linked to a sidecar elsewhere", sidecar("IMG_1.JPG"), other_tools_sidecar},
        {"the record linked to a record elsewhere", record, "subject\tIMG_1.JPG.xmp\tA\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(photos / ".keep");
        for (const auto* name : {"IMG_1.JPG", "IMG_2.JPG"})
            fs::remove(sidecar(name));
        // A record left by the last case would carry its ownership over, and the link could not be
        // created while a file stands in its place.
        fs::remove(record);
        const fs::path target = elsewhere / "target";
        write_file(target, c.target_bytes);
        fs::create_symlink(target, c.link);
        const auto before = snapshot(photos);

        auto report = run({{"A", {p1, p2}}});
        EXPECT_EQ(report.rows, 2);
        EXPECT_TRUE(fs::is_symlink(c.link));
        // Writing through the link would show here; replacing the link by a file would show in the
        // check before.
        EXPECT_EQ(read_file(target), c.target_bytes);
        // A file created beside the target, such as a temporary one for a rename there, would show
        // up in this listing.
        EXPECT_EQ(testing_support::names_in(elsewhere), v({"target"}));
        ASSERT_FALSE(report.sidecar_problems.empty());
        EXPECT_NE(report.sidecar_problems[0].find(c.link.string()), std::string::npos)
            << report.sidecar_problems[0];
        EXPECT_NE(report.sidecar_problems[0].find(base::Folder::link_reason), std::string::npos)
            << report.sidecar_problems[0];
        // The two cases differ in reach. A linked record stops all sidecar work in its folder,
        // since it is not known what is ours; a linked sidecar stops only itself, and IMG_2 still
        // gets its keyword.
        if (c.link == record) {
            EXPECT_EQ(snapshot(photos), before) << "the folder's sidecars stay as they are";
        } else {
            EXPECT_EQ(keywords_of(sidecar("IMG_2.JPG")).subject, v({"A"}));
        }
        // Removes the link and not the file it points to.
        fs::remove(c.link);
    }
}

// The file's mode has to be respected by choice: replacing a file by rename needs write permission
// on the folder only, so an export into a folder it may write could get round a mode of 0444
// without any error from the system.
TEST_F(SidecarExportTest, WhatItsUserMayNotWriteIsLeftByteIdenticalAndNamed) {
    struct Case {
        const char* what;
        bool record_first;     // an earlier export wrote the sidecar and the record
        // Names what is locked, which decides the path that the problem has to mention.
        // "immutable" also means the sidecar, locked by a file attribute instead of its mode.
        const char* read_only; // "sidecar", "record", "folder" or "immutable"
        const char* reason;
    };
    const Case cases[] = {
        {"another program's sidecar of mode 0444", false, "sidecar", "may not be written"},
        {"our own sidecar of mode 0444 that would go", true, "sidecar", "may not be written"},
        {"a record of mode 0444", true, "record", "may not be written"},
        {"a read-only folder", false, "folder", "its folder may not be written"},
        {"an immutable sidecar", false, "immutable", "Operation not permitted"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder per case, since each is given to another user and keeps its record; in a shared
        // one the cases would get in each other's way.
        const fs::path folder = photos / std::to_string(n++);
        fs::create_directories(folder);
        const std::string p = put(folder, "IMG_1.JPG", encode(pattern(40, 30, n), ".jpg"));
        const fs::path s = folder / "IMG_1.JPG.xmp";
        const fs::path record = folder / exporting::SidecarList::file_name;
        if (c.record_first) {
            // Uses the Sidecars class directly, without a workbook: add() collects photo, raw file
            // and album, and nothing reaches the disk before write().
            exporting::Sidecars first;
            first.add(p, "", "A");
            ASSERT_TRUE(first.write().problems.empty());
        } else {
            write_file(s, other_tools_sidecar);
        }
        // Comes after the files are made and before write permission is removed, so that the other
        // user gets the sidecar and record along with the folder.
        testing_support::give_to_other_user(folder);
        const std::string what = c.read_only;
        const fs::path locked = what == "record" ? record : what == "folder" ? folder : s;
        if (what == "immutable") {
            // Setting the attribute needs privileges and a file system that has it. Where it
            // fails, just this case is dropped and the loop goes on.
            if (run_program({"/usr/bin/chattr", "+i", s.string()}).status != 0) {
                std::cout << "[ SKIPPED  ] chattr +i not possible here\n";
                continue;
            }
        } else {
            // Only the write bits go, so everything stays readable and a refusal can only be about
            // writing.
            fs::permissions(
                locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
        }
        const auto before = snapshot(folder);
        // The photo has left album A (an earlier export's keyword would go) or joins album B.
        const auto result = testing_support::as_other_user([&]() -> std::string {
            // add_folder() names no photo: the record in the folder tells which sidecars hold
            // keywords of ours, and as no album claims them they would be cleared. The other
            // branch would add keyword B to a sidecar that is not ours.
            exporting::Sidecars sidecars;
            if (c.record_first)
                sidecars.add_folder(folder.string());
            else
                sidecars.add(p, "", "B");
            const auto out = sidecars.write();
            std::string failures;
            if (out.written != 0)
                failures += "written: " + std::to_string(out.written) + "\n";
            // Wants exactly one problem, naming both the locked path and the reason. When that
            // fails all the problems are listed; an empty list would add nothing in the loop,
            // hence the separate line after it.
            if (out.problems.size() != 1 ||
                out.problems[0].find(locked.string()) == std::string::npos ||
                out.problems[0].find(c.reason) == std::string::npos)
                for (const auto& problem : out.problems)
                    failures += "problem: " + problem + "\n";
            if (out.problems.empty())
                failures += "nothing named\n";
            return failures;
        });
        // The attribute and the write bits are both undone before GTEST_SKIP, which returns at
        // once; left in place they would keep the temporary folder from being removed.
        if (what == "immutable")
            run_program({"/usr/bin/chattr", "-i", s.string()});
        fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);
        if (!result.ran)
            GTEST_SKIP() << result.skip_reason;
        // The checks made as the other user come back as text, so an empty string is a pass and
        // anything else prints what went wrong.
        EXPECT_EQ(result.failure, "");
        EXPECT_EQ(snapshot(folder), before) << "left byte-identical";
        EXPECT_TRUE(fs::exists(s));
    }
}

TEST_F(SidecarExportTest, ABaseNameSidecarTwoRawFilesShareIsLeftAndNamed) {
    const auto jpeg = photo("IMG_2.JPG", 1);
    const std::string dng = (photos / "IMG_2.DNG").string();
    write_file(dng, testing_support::small_dng(64, 48));
    const std::string raf = (photos / "IMG_2.RAF").string();
    testing_support::copy_raw_fixture("FujiFilm.raf", raf);
    const auto alone = photo("IMG_3.JPG", 3);
    const std::string nef = (photos / "IMG_3.NEF").string();
    write_file(nef, testing_support::small_dng(64, 48));
    for (const bool there : {false, true}) {
        SCOPED_TRACE(there ? "an IMG_2.xmp of another program's" : "no IMG_2.xmp yet");
        if (there)
            write_file(sidecar("IMG_2"), other_tools_sidecar);
        Request r;
        // IMG_2.JPG is paired with IMG_2.DNG in album A, while IMG_2.RAF stands alone in B. Both
        // raw files have IMG_2.xmp as their base-name sidecar, which cannot say A for one and B
        // for the other. IMG_3 has a single raw file and serves as the counter-example.
        r.albums = {{"A", {jpeg, alone}}, {"B", {raf}}};
        r.raw_files = {{jpeg, dng}, {alone, nef}};
        r.folder_path = photos.string();
        r.xlsx_path = (out / "out.xlsx").string();
        r.xmp_sidecars = true;
        std::ostringstream diagnostics;
        auto report = exporting::write_selection(r, diagnostics);
        // One problem for the shared sidecar, not one for each raw file; the text lists both file
        // names.
        ASSERT_EQ(report.sidecar_problems.size(), 1u);
        EXPECT_NE(report.sidecar_problems[0].find(sidecar("IMG_2").string()), std::string::npos)
            << report.sidecar_problems[0];
        EXPECT_NE(report.sidecar_problems[0].find("IMG_2.DNG, IMG_2.RAF"), std::string::npos)
            << report.sidecar_problems[0];
        if (there) {
            EXPECT_EQ(read_file(sidecar("IMG_2")), other_tools_sidecar);
        } else {
            EXPECT_FALSE(fs::exists(sidecar("IMG_2")));
        }
        // The file-name sidecars are not shared, so each photo's album is still recorded there: A
        // for both files of the pair, B for the RAF.
        EXPECT_EQ(keywords_of(sidecar("IMG_2.JPG")).subject, v({"A"}));
        EXPECT_EQ(keywords_of(sidecar("IMG_2.DNG")).subject, v({"A"}));
        EXPECT_EQ(keywords_of(sidecar("IMG_2.RAF")).subject, v({"B"}));
        EXPECT_EQ(keywords_of(sidecar("IMG_3")).subject, v({"A"})) << "one raw: written";
    }
}

TEST_F(SidecarExportTest, TheRecordIsSavedBeforeASidecarAndAForeignOneIsSyncedBeforeItsRename) {
    const auto p1 = photo("IMG_1.JPG", 1);
    write_file(sidecar("IMG_1.JPG"), other_tools_sidecar);
    const std::string record = (photos / exporting::SidecarList::file_name).string();
    std::vector<std::string> seen;
    {
        // Limits the watch to the export, and the calls are copied out before it ends. Writing the
        // fixture is not among them.
        testing_support::SyncCalls watch;
        run({{"A", {p1}}});
        seen = watch.calls();
    }
    // Finds the first call that matches both ends, or -1. The ASSERTs below need that: -1 would
    // otherwise pass as "earlier than" any call and be used as an index.
    const auto index = [&](const std::string& start, const std::string& end) {
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i].starts_with(start) && seen[i].ends_with(end))
                return static_cast<long>(i);
        return -1L;
    };
    const std::string folder = photos.string() + "/";
    const long record_saved = index("rename " + folder + ".sidecars-", " " + record);
    const long sidecar_synced = index("fsync " + folder + exporting::Sidecars::temp_prefix, "");
    const long sidecar_renamed = index("rename " + folder + exporting::Sidecars::temp_prefix,
                                       " " + sidecar("IMG_1.JPG").string());
    std::string all;
    for (const auto& call : seen)
        all += call + "\n";
    ASSERT_GE(record_saved, 0) << all;
    ASSERT_GE(sidecar_synced, 0) << all;
    ASSERT_GE(sidecar_renamed, 0) << all;
    // If the sidecar came first and the export stopped between the two, the file would hold
    // keyword A with no record of it. Later exports would take A for the user's and never remove
    // it.
    EXPECT_LT(record_saved, sidecar_renamed) << all;
    // A rename may reach the disk before the data of the renamed file. After a crash the other
    // program's sidecar could then be replaced by an empty or partial one.
    EXPECT_LT(sidecar_synced, sidecar_renamed) << all;
    // substr(6) cuts "fsync " off and leaves the temporary file's path. The space after it makes
    // the whole path match, not merely the beginning of a longer one.
    EXPECT_TRUE(seen[sidecar_renamed].starts_with("rename " + seen[sidecar_synced].substr(6) + " "))
        << "the file synced is the one renamed\n"
        << all;
}

// ---- the merge keeps the file's own form ------------------------------------------------------

// A sidecar of other programs in forms a model of properties cannot all hold: resources, a
// qualified value, a language-tagged text, language alternatives, nested structures, arrays of
// structures, a second description, a comment, CDATA and character references.
const std::string rich_sidecar = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <!-- written by hand -->
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:my="http://example.com/my/1.0/"
    xmlns:darktable="http://darktable.sf.net/"
    xmp:Label="Red" xmp:Rating="2" darktable:xmp_version="5">
   <my:homepage rdf:resource="http://example.com/home"/>
   <my:length rdf:parseType="Resource"><rdf:value>35</rdf:value><my:unit>mm</my:unit></my:length>
   <my:note xml:lang="en">plain &amp; <![CDATA[<raw>]]> &#x4E2D;</my:note>
   <my:tags><rdf:Bag><rdf:li xml:lang="fr">paysage</rdf:li><rdf:li>sea</rdf:li></rdf:Bag></my:tags>
   <dc:title><rdf:Alt><rdf:li xml:lang="x-default">Hello</rdf:li><rdf:li xml:lang="fr-FR">Bonjour</rdf:li></rdf:Alt></dc:title>
   <my:nest rdf:parseType="Resource"><my:inner rdf:parseType="Resource"><my:deep>1</my:deep><my:link rdf:resource="urn:x:1"/></my:inner></my:nest>
   <darktable:history>
    <rdf:Seq>
     <rdf:li darktable:operation="exposure" darktable:enabled="1"/>
     <rdf:li rdf:parseType="Resource"><darktable:operation>temperature</darktable:operation></rdf:li>
    </rdf:Seq>
   </darktable:history>
   <dc:subject>
    <rdf:Bag>
     <rdf:li>landscape</rdf:li>
    </rdf:Bag>
   </dc:subject>
  </rdf:Description>
  <rdf:Description rdf:about="" xmlns:tiff="http://ns.adobe.com/tiff/1.0/">
   <tiff:Make>Maker</tiff:Make>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

// Compares the RDF graphs (python3-rdflib) of two sidecars, without the properties named in
// `left_out` (URIs) and what hangs from them; "" when they are the same graph, else the triples
// each holds alone.
std::string graph_difference(const fs::path& a, const fs::path& b,
                             const std::vector<std::string>& left_out) {
    // Blank nodes get new names on each parse, so to_isomorphic() compares them by structure. The
    // fixed publicID makes rdf:about="" the same subject in both files although their paths
    // differ. without() follows the blank nodes below a property that is left out; otherwise the
    // members of a removed keyword list would stay behind and count as a difference.
    static const char* script = R"(
import sys, rdflib, xml.etree.ElementTree as ET
from rdflib.compare import to_isomorphic, graph_diff
RDF = '{http://www.w3.org/1999/02/22-rdf-syntax-ns#}RDF'
def without(g, node):
    if isinstance(node, rdflib.BNode):
        for p, o in list(g.predicate_objects(node)):
            g.remove((node, p, o))
            without(g, o)
def graph(path, left_out):
    root = ET.parse(path).getroot()
    rdf = root if root.tag == RDF else root.find('.//' + RDF)
    g = rdflib.Graph()
    g.parse(data=ET.tostring(rdf), format='xml', publicID='urn:x:sidecar')
    for p in left_out:
        for s, o in list(g.subject_objects(rdflib.URIRef(p))):
            g.remove((s, rdflib.URIRef(p), o))
            without(g, o)
    return to_isomorphic(g)
a = graph(sys.argv[1], sys.argv[3:])
b = graph(sys.argv[2], sys.argv[3:])
if a != b:
    both, only_a, only_b = graph_diff(a, b)
    for t in sorted(only_a): print('  before:', t)
    for t in sorted(only_b): print('  after: ', t)
)";
    // The script reads the two paths as arguments 1 and 2 and takes all that follow as properties
    // to leave out, so that list may be empty.
    std::vector<std::string> args{a.string(), b.string()};
    args.insert(args.end(), left_out.begin(), left_out.end());
    const auto r = run_python(script, args);
    // A failed run must not look like "no difference", which is the empty string, so it always
    // returns some text.
    if (r.status != 0)
        return "python3-rdflib failed (status " + std::to_string(r.status) + ")" + r.output;
    return r.output;
}

// The two properties a merge may change. Leaving them out of a comparison means that all the rest
// has to be the same graph.
const std::vector<std::string> keyword_properties = {
    "http://purl.org/dc/elements/1.1/subject",
    "http://ns.adobe.com/lightroom/1.0/hierarchicalSubject"};

TEST_F(SidecarExportTest, EveryOtherPropertyKeepsItsFormInTheRdfGraph) {
    const auto p1 = photo("IMG_1.JPG", 1);
    // Kept outside the photo folder, where the export has no business, as the fixed side of each
    // comparison.
    const fs::path original = dir / "original.xmp";
    write_file(original, rich_sidecar);
    write_file(sidecar("IMG_1.JPG"), rich_sidecar);
    // Comparing the file with itself shows that rdflib is there and can parse the fixture, so a
    // difference found later is the export's doing.
    ASSERT_EQ(graph_difference(original, original, {}), "") << "rdflib reads the fixture";

    // Each export starts from the sidecar the last one left: the photo joins A, is in both albums,
    // then stays in B alone. A small loss in any step would add up.
    const std::vector<std::vector<Album>> exports = {
        {{"A", {p1}}}, {{"A", {p1}}, {"B", {p1}}}, {{"A", {}}, {"B", {p1}}}};
    for (const auto& albums : exports) {
        auto report = run(albums);
        EXPECT_TRUE(report.sidecar_problems.empty())
            << (report.sidecar_problems.empty() ? "" : report.sidecar_problems[0]);
        EXPECT_EQ(graph_difference(original, sidecar("IMG_1.JPG"), keyword_properties), "");
    }
    EXPECT_EQ(keywords_of(sidecar("IMG_1.JPG")).subject, v({"landscape", "B"}));
    EXPECT_EQ(keywords_of(sidecar("IMG_1.JPG")).label, "Red");
    // Out of every album: the graph is the one it was, keywords included.
    run({{"B", {}}}, {p1});
    // Nothing is left out this time, so the keyword lists count too. The hierarchical one, which
    // the original does not have, must be gone altogether and not remain as an empty list.
    EXPECT_EQ(graph_difference(original, sidecar("IMG_1.JPG"), {}), "");
}

TEST(MergeSidecar, KeywordsGoWhereverTheFileHasThemAndNothingElseMoves) {
    const std::string rdf = "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"";
    const std::string dc = "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
    // Wraps a description, or none at all, in the least that makes a sidecar: an xmpmeta element
    // with one rdf:RDF in it.
    const auto packet = [&](const std::string& description) {
        return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF " + rdf + ">" + description +
               "</rdf:RDF></x:xmpmeta>";
    };
    struct Case {
        const char* what;
        std::string xmp;
        std::vector<std::string> subject_after; // with the album "A" added
        // False where adding a keyword changes the form for good, so that the way back cannot be
        // compared keyword lists included.
        bool same_form_after = true;            // the keywords' own form comes back when "A" goes
    };
    // The case with "same_form_after" false: dc:subject="x" is a single text, which cannot hold
    // two keywords. It becomes the list {x, A}, and when A goes x stays in a list. In the prefix
    // case dc: stands for another namespace, so an editor that went by prefix instead of namespace
    // would miss k:subject or add to the wrong property.
    const Case cases[] = {
        {"a self-closing description",
         packet("<rdf:Description rdf:about=\"\" xmlns:t=\"urn:t\" t:x=\"1\"/>"),
         {"A"}},
        {"no description", packet(""), {"A"}},
        {"the keywords as an attribute (a text, which is made a list)",
         packet("<rdf:Description " + dc + " dc:subject=\"x\"/>"),
         {"x", "A"},
         false},
        {"a self-closing Bag",
         packet("<rdf:Description " + dc +
                "><dc:subject><rdf:Bag/></dc:subject>"
                "</rdf:Description>"),
         {"A"}},
        {"a Seq stays a Seq",
         packet("<rdf:Description " + dc +
                "><dc:subject><rdf:Seq><rdf:li>x</rdf:li></rdf:Seq>"
                "</dc:subject></rdf:Description>"),
         {"x", "A"}},
        {"another prefix for the namespace, and dc bound to another",
         packet("<rdf:Description xmlns:k=\"http://purl.org/dc/elements/1.1/\" "
                "xmlns:dc=\"urn:not-dc\" dc:x=\"1\"><k:subject><rdf:Bag><rdf:li>x</rdf:li>"
                "</rdf:Bag></k:subject></rdf:Description>"),
         {"x", "A"}},
        {"the keywords in the second description",
         packet("<rdf:Description xmlns:t=\"urn:t\" t:x=\"1\"/><rdf:Description " + dc +
                "><dc:subject><rdf:Bag><rdf:li>x</rdf:li></rdf:Bag></dc:subject>"
                "</rdf:Description>"),
         {"x", "A"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        exporting::SidecarMerge m;
        // An exception fails this case and moves on to the next; uncaught, it would end the test
        // and hide the results of the rest.
        try {
            m = exporting::merge_sidecar(c.xmp, {"A"}, {}, "s.xmp");
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        ASSERT_TRUE(m.changed);
        EXPECT_EQ(exporting::read_sidecar_keywords(m.xmp, "s.xmp").subject, c.subject_after);
        write_file(dir / "before.xmp", c.xmp);
        write_file(dir / "after.xmp", m.xmp);
        // The first of two comparisons: with A added, all but the keyword properties has to be
        // unchanged.
        EXPECT_EQ(graph_difference(dir / "before.xmp", dir / "after.xmp", keyword_properties), "");
        // And out again: the file's own keywords as they were.
        const auto back = exporting::merge_sidecar(m.xmp, {}, m.owned, "s.xmp");
        // An empty result means that nothing is left worth a file. That is no XML rdflib could
        // parse, so the case's own text is written in its place.
        write_file(dir / "back.xmp", back.xmp.empty() ? c.xmp : back.xmp);
        EXPECT_EQ(
            graph_difference(dir / "before.xmp", dir / "back.xmp",
                             c.same_form_after ? std::vector<std::string>{} : keyword_properties),
            "");
    }
}

TEST(MergeSidecar, AnAlbumOfAnyTextGoesAgainAndLeavesTheGraphAsItWas) {
    TempDir dir;
    write_file(dir / "before.xmp", rich_sidecar);
    // Several of these break XML if written as they are: "]]>" may not stand in text, and a parser
    // turns a bare carriage return into a line feed, so it reads back only if written as a
    // character reference. The last name holds '|', which also separates the levels of a
    // hierarchical keyword.
    for (const std::string album : {"a&b", "<x>", "\"q\" 'a'", "two\nlines", "tab\tx", "cr\rx",
                                    "]]>", "caf\xe9", "客户精选|子"}) {
        SCOPED_TRACE(album);
        // The merge is handed keywords, not album names, so the conversion is done here: "caf\xe9"
        // goes in as "caf%E9" and the others unchanged.
        const std::string keyword = exporting::keyword_text(album);
        try {
            const auto m = exporting::merge_sidecar(rich_sidecar, {keyword}, {}, "s.xmp");
            EXPECT_EQ(exporting::read_sidecar_keywords(m.xmp, "s.xmp").subject,
                      v({"landscape", keyword}));
            // To take the keyword out, the merge has to find the plain text from `m.owned` behind
            // its escaped form in the file. A comparison of raw bytes would miss "a&b", stored as
            // "a&amp;b".
            const auto back = exporting::merge_sidecar(m.xmp, {}, m.owned, "s.xmp");
            write_file(dir / "back.xmp", back.xmp);
            EXPECT_EQ(graph_difference(dir / "before.xmp", dir / "back.xmp", {}), "");
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(SidecarXml, ATextPropertyIsSetAndTakenOutInTheFormItHas) {
    // Namespace, local name and the prefix to go with them. A property is identified by the first
    // two.
    const exporting::XmpProperty label{"http://ns.adobe.com/xap/1.0/", "Label", "xmp"};
    // Leaves the start tag of rdf:Description open. Each case therefore has to supply the closing
    // ">", with an attribute before it or elements after it.
    const auto packet = [](const std::string& description) {
        return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/"
               "1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
               "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:t=\"urn:t\" t:x=\"1\"" +
               description + "</rdf:Description></rdf:RDF></x:xmpmeta>";
    };
    const std::pair<const char*, std::string> cases[] = {
        {"an attribute", packet(" xmp:Label=\"Red\">")},
        {"an element", packet("><xmp:Label>Red</xmp:Label>")},
        {"an empty element", packet("><xmp:Label/>")},
        {"none", packet(">")},
    };
    for (const auto& [what, xmp] : cases) {
        SCOPED_TRACE(what);
        exporting::SidecarXml x(xmp);
        // The value holds '&', '<', '>' and double quotes, so it needs escaping both as an
        // attribute and as element text, whichever form the case has.
        x.set_text(label, "B & \"q\" <c>");
        EXPECT_EQ(exporting::read_sidecar_keywords(x.text(), "s.xmp").label, "B & \"q\" <c>");
        // The old value has to be replaced. A second xmp:Label added in another form could still
        // read back correctly above while "Red" stayed in the file.
        EXPECT_EQ(x.text().find("Red"), std::string::npos);
        x.remove(label);
        EXPECT_EQ(exporting::read_sidecar_keywords(x.text(), "s.xmp").label, "");
        // The neighbouring attribute has to survive the removal, which cuts text out of the very
        // same start tag when the label is an attribute.
        EXPECT_NE(x.text().find("t:x=\"1\""), std::string::npos);
    }
}

TEST(SidecarXml, XmlItCannotEditIsRefusedWithTheReason) {
    // Most of these break the rules of XML or its namespaces. The document type is legal XML but
    // refused all the same, and the one without rdf:RDF is well formed but has no place where
    // properties could go.
    const std::pair<const char*, std::string> cases[] = {
        {"a document type",
         "<!DOCTYPE x [<!ENTITY e \"v\">]><rdf:RDF xmlns:rdf=\"http://www.w3.org/"
         "1999/02/22-rdf-syntax-ns#\"/>"},
        {"an unknown entity", "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                              "&e;</rdf:RDF>"},
        {"an undeclared prefix",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<q:x/></rdf:RDF>"},
        {"mismatched tags", "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                            "<rdf:a></rdf:b></rdf:RDF>"},
        {"no rdf:RDF", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"},
        {"cut short", "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:a"},
    };
    for (const auto& [what, xml] : cases) {
        SCOPED_TRACE(what);
        // The constructor itself has to throw, so no object ever exists for text that could not be
        // edited faithfully.
        EXPECT_THROW(exporting::SidecarXml{xml}, std::runtime_error);
    }
}

} // namespace
