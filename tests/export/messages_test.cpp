// What the window says at the end of an export: every path on a line of its own.
#include "export/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

// getline() drops the newline, so "a\nb" and "a\nb\n" both give two entries, a blank line between
// two paths gives an empty entry, and empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Compares whole lines. A path that shares its line with a label, an indent or a second path is
// not found, which is what lets the tests below prove that it stands alone.
bool has_line(const std::string& text, const std::string& line) {
    const auto all = lines_of(text);
    return std::find(all.begin(), all.end(), line) != all.end();
}

// The spaces are deliberate test data: a message that broke its text at blanks would split this
// path, and has_line() would then miss it.
const std::string folder = "/home/someone/Pictures/2024 holiday in the mountains/day three";
const std::string photo = folder + "/IMG_20240807_101530.JPG";

TEST(ExportMessages, EveryPathStandsOnALineOfItsOwn) {
    exporting::Report r;
    r.rows = 3;
    r.copies_folder = folder;
    // The report holds the one-string form, what(). The cases below expect done() to yield the
    // path on its own line and, under it, the step and the reason indented by four spaces.
    r.unreadable = {exporting::Error("cannot read photo", photo, "Permission denied").what()};
    r.missing_jpegs = {folder + "/IMG_2.JPG"};
    r.links = {folder + "/A", folder + "/B/.exported-copies"};
    r.sidecar_problems = {
        exporting::Error("cannot update sidecar", photo + ".xmp", "is a symbolic link").what()};
    r.renamed_copies = {"A/IMG_1.JPG -> A/IMG_1 (2).JPG"};
    const std::string xlsx = folder + "/选片 结果.xlsx";
    const std::string text = exporting::messages::done(r, xlsx);

    struct Case {
        const char* what;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"workbook", xlsx},
        {"folder of the album folders", folder},
        {"unreadable photo", photo},
        {"its reason, below it", "    cannot read photo: Permission denied"},
        {"missing JPEG", folder + "/IMG_2.JPG"},
        {"album folder that is a link", folder + "/A"},
        {"list that is a link", folder + "/B/.exported-copies"},
        {"sidecar left alone", photo + ".xmp"},
        {"renamed copy", "A/IMG_1.JPG -> A/IMG_1 (2).JPG"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(has_line(text, c.line)) << c.what << " in:\n" << text;
    // rfind() with position 0 can match only at the start, so the count of photos has to be the
    // first line.
    EXPECT_EQ(text.rfind("已导出 3 张相片\n", 0), 0u);
}

TEST(ExportMessages, NotesComeOneATextAndLongListsAreCut) {
    exporting::Report r;
    EXPECT_TRUE(exporting::messages::notes(r).empty());
    // The links are numbered 0 to 29. Twenty are shown, so "/19" is the last one printed and "/20"
    // the first one cut, while the closing line still gives the full 30.
    for (int i = 0; i < 30; ++i)
        r.links.push_back(folder + "/" + std::to_string(i));
    r.missing_jpegs = {photo};
    // The links were filled in first, yet the missing JPEGs come first here: the order of the
    // notes is fixed by notes(), not by the caller.
    const auto notes = exporting::messages::notes(r);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(has_line(notes[0], photo));
    EXPECT_TRUE(has_line(notes[1], folder + "/19"));
    EXPECT_FALSE(has_line(notes[1], folder + "/20"));
    EXPECT_TRUE(has_line(notes[1], "……共 30 个"));
}

TEST(ExportMessages, AFailureShowsItsFileAlone) {
    const std::string text =
        exporting::messages::error_lines(exporting::Error("cannot write workbook", photo, "x"));
    EXPECT_EQ(lines_of(text), (std::vector<std::string>{"cannot write workbook", photo, "    x"}));
    // With no file to set apart, the text is what() unchanged.
    EXPECT_EQ(exporting::messages::error_lines(exporting::Error("", "", "already running")),
              exporting::Error("", "", "already running").what());
}

} // namespace
