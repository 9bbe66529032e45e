// The selection journal's format (byte-exact texts, errors) and its writer thread.
#include "journal/selection.h"
#include "journal/writer.h"
#include "support/sync_calls.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using journal::Selection;
using testing_support::read_file;
using testing_support::run_python;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Texts that must come back byte for byte: awkward but valid UTF-8, and bytes that are not.
const std::vector<std::string>& awkward_texts() {
    // Built once and shared by reference. Five of the eleven texts are valid UTF-8: the empty one,
    // the next three and the last, whose control characters are legal there. The Python reader's
    // test expects that 5 as a literal, so adding a valid text here means changing it too.
    static const std::vector<std::string> t = {
        "",
        "/pics/IMG_0001.JPG",
        "/照片/春节 [1] $x {y} \\z; \"q\" 50%.jpg",
        "/pics/\xF0\x9F\x93\xB7 emoji.png",
        "/latin1/caf\xE9.jpg",         // a Latin-1 name on a UTF-8 system
        "/pics/\xE4\xB8.jpg",          // a truncated sequence
        "/pics/\xC0\xAF.jpg",          // an overlong "/"
        "/pics/\xED\xA0\x80.jpg",      // a surrogate
        "/pics/\xF4\x90\x80\x80.jpg",  // beyond U+10FFFF
        "/pics/%41 stays %41.jpg\xFF", // "%" next to an escaped byte
        std::string("/pics/\x01\x1F\x7F.jpg"),
    };
    return t;
}

// A selection with the shapes that a simpler format might lose: a repeated row and a repeated
// photo, an empty album, an album that has no row, and names that are not UTF-8. The Python
// reader's test also depends on its first album being "A" and on its four rows.
Selection sample() {
    Selection s;
    s.folder_path = "/latin1/caf\xE9";
    s.all_photoes = awkward_texts();
    s.album_rows = {"A", "\xE5\xA5\xBD", "A", "bad\xFF"};
    s.album_data = {{"A", {"/p/1.jpg", "/p/1.jpg"}},
                    {"\xE5\xA5\xBD", {}},
                    {"bad\xFF", awkward_texts()},
                    {"gone from the list", {"/p/2.jpg"}}};
    // The second pair has a byte that is not UTF-8 in both the photo and its raw file, so both
    // members need the escaped form.
    s.raw_files = {{"/p/1.jpg", "/p/1.RAF"}, {"/latin1/caf\xE9.jpg", "/latin1/caf\xE9.nef"}};
    return s;
}

TEST(JournalFormat, EveryTextRoundTripsByteForByte) {
    const Selection s = sample();
    EXPECT_EQ(journal::decode(journal::encode(s)), s);
    for (const auto& t : awkward_texts()) {
        SCOPED_TRACE(t);
        // A literal percent sign has to survive as well. Under the rule the Python reader applies,
        // a bare %41 would come back as the letter A, so escaping must cover the percent sign
        // itself.
        EXPECT_EQ(journal::unescape(journal::escape(t)), t);
        EXPECT_TRUE(journal::valid_utf8(journal::escape(t)));
    }
}

TEST(JournalFormat, IsStrictUtf8JsonWithPlainStringsWhereverTheTextAllows) {
    TempDir dir;
    write_file(dir / "selection.json", journal::encode(sample()));
    // An outside reader: strict UTF-8, then JSON; escaped texts decoded by the README's rule.
    auto r = run_python(R"py(
import json, re, sys
raw = open(sys.argv[1], "rb").read().decode("utf-8", "strict")
j = json.loads(raw)
def text(v):
    if isinstance(v, str):
        return v.encode("utf-8")
    return re.sub(rb"%([0-9A-F]{2})", lambda m: bytes([int(m.group(1), 16)]),
                  v["escaped"].encode("utf-8"))
print(j["format"], j["version"])
print(text(j["folder_path"]).hex())
print(" ".join(text(p).hex() for p in j["all_photoes"]))
print(sum(isinstance(p, str) for p in j["all_photoes"]))
print([a["name"] for a in j["album_data"]][0], len(j["album_rows"]))
)py",
                        {(dir / "selection.json").string()});
    // Stops here if the script failed, since its output would then say nothing about the format.
    ASSERT_EQ(r.status, 0) << r.output;
    // Both sides compare hexadecimal digits, because bytes that are not UTF-8 could not be printed
    // as text by the script. The digits must be lower case without separators, as Python's hex()
    // gives them: byte 0xE9 becomes "e9".
    auto hex = [](const std::string& b) {
        static const char* d = "0123456789abcdef";
        std::string out;
        for (unsigned char c : b)
            out += {d[c >> 4], d[c & 15]};
        return out;
    };
    std::string photos;
    // The first text is empty, so the expected line starts with a space, exactly as Python's join
    // over the same list produces it.
    for (size_t i = 0; i < awkward_texts().size(); ++i)
        photos += (i ? " " : "") + hex(awkward_texts()[i]);
    // After the photos come the 5 texts stored as plain strings, then the first album's name and
    // the number of rows, where the repeated "A" counts twice: A, 好, A and the bad one make 4.
    EXPECT_EQ(r.output, "picture-chooser selection 2\n" + hex(sample().folder_path) + "\n" +
                            photos + "\n5\nA 4\n");
}

TEST(JournalFormat, Utf8ValidityFollowsTheStandard) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    // The cases sit on the edges of the ranges. F4 8F BF BF is U+10FFFF, the last code point,
    // while F5 can start nothing. C1 BF, E0 9F BF and F0 8F BF BF are overlong forms of U+007F,
    // U+07FF and U+FFFF, and ED BF BF is the surrogate U+DFFF.
    const Case cases[] = {
        {"plain", true},
        {"\xC2\xA9", true},
        {"\xE4\xB8\xAD", true},
        {"\xF0\x9F\x93\xB7", true},
        {"\xEF\xBF\xBF", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\x80", false},
        {"\xC1\xBF", false},
        {"\xE0\x9F\xBF", false},
        {"\xED\xBF\xBF", false},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xF5\x80\x80\x80", false},
        {"\xE4\xB8", false},
        {"\xFF", false},
    };
    for (const auto& c : cases) {
        // Going through std::string prints the bytes as a quoted literal with escapes, which keeps
        // a failure message readable for invalid sequences.
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(journal::valid_utf8(c.bytes), c.valid);
    }
}

TEST(JournalFormat, BrokenJournalsAreRejectedWithTheReason) {
    // The reason is only a part of the expected message, so the wording around it may change
    // without breaking the test.
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    const std::string whole = journal::encode(sample());
    const Case cases[] = {
        {"empty file", "", "parse"},
        {"cut short", whole.substr(0, whole.size() / 2), "parse"},
        {"nested beyond reason", std::string(200000, '['), "parse"},
        {"another JSON file", "{\"bg_color\": \"white\"}", "not a selection journal"},
        {"a later version", R"({"format": "picture-chooser selection", "version": 3})",
         "version 3"},
        {"a version that is no number",
         R"({"format": "picture-chooser selection", "version": "2"})", "version \"2\""},
        {"raw files missing from version 2",
         R"({"format": "picture-chooser selection", "version": 2, "folder_path": "",
             "all_photoes": [], "album_rows": [], "album_data": []})",
         "\"raw_files\" is missing"},
        {"a raw file without its photo",
         R"({"format": "picture-chooser selection", "version": 2, "folder_path": "",
             "all_photoes": [], "album_rows": [], "album_data": [], "raw_files": [{"raw": "a"}]})",
         "\"photo\" is missing"},
        {"a member missing",
         R"({"format": "picture-chooser selection", "version": 1, "folder_path": "",
             "all_photoes": [], "album_rows": []})",
         "\"album_data\" is missing"},
        {"a photo that is no text",
         R"({"format": "picture-chooser selection", "version": 1, "folder_path": "",
             "all_photoes": [3], "album_rows": [], "album_data": []})",
         "all_photoes"},
        {"a bad escape",
         R"({"format": "picture-chooser selection", "version": 1, "folder_path": {"escaped": "%G1"},
             "all_photoes": [], "album_rows": [], "album_data": []})",
         "hexadecimal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A plain EXPECT_THROW could not look at the message. An accepted journal is reported by
        // ADD_FAILURE, and an exception of another type leaves the loop and fails the test.
        try {
            journal::decode(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const journal::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(JournalFormat, AVersionOneJournalStillReadsWithoutRawFiles) {
    const Selection s = journal::decode(R"({"format": "picture-chooser selection", "version": 1,
        "folder_path": "/p", "all_photoes": ["/p/2.jpg"], "album_rows": ["A"],
        "album_data": [{"name": "A", "photos": ["/p/1.jpg"]}]})");
    EXPECT_EQ(s.all_photoes, std::vector<std::string>{"/p/2.jpg"});
    ASSERT_EQ(s.album_data.size(), 1u);
    EXPECT_EQ(s.album_data[0].photos, std::vector<std::string>{"/p/1.jpg"});
    // Version 1 may lack the raw files and reads as having none, whereas version 2 without them is
    // rejected in the test above.
    EXPECT_TRUE(s.raw_files.empty());
}

TEST(JournalFormat, OnlyAPhotoInAnAlbumMakesItWorthOffering) {
    Selection s;
    s.all_photoes = {"/p/1.jpg"};
    s.album_rows = {"A"};
    s.album_data = {{"A", {}}};
    // Neither a photo in the list of all photos nor an album without photos is enough.
    EXPECT_FALSE(s.has_album_photo());
    s.album_data.push_back({"hidden", {"/p/2.jpg"}}); // an album without a row counts too
    EXPECT_TRUE(s.has_album_photo());
}

TEST(JournalPacing, ABurstIsGatheredAndSnapshotsStayHalfASecondApart) {
    // A fixed moment instead of the real clock makes the results exact; nothing here sleeps.
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    struct Case {
        std::optional<std::chrono::milliseconds> last_ago;
        std::chrono::milliseconds expected_in;
    };
    // The expected time is the later of two: the gathering pause from now, or half a second after
    // the last snapshot. With a snapshot 100 ms ago, 400 ms remain; with one 2000 ms ago the
    // interval is over and only the pause counts.
    const Case cases[] = {
        {std::nullopt, journal::gather_pause},
        {2000ms, journal::gather_pause},
        {100ms, 400ms},
        {0ms, 500ms},
    };
    for (const auto& c : cases) {
        std::optional<std::chrono::steady_clock::time_point> last;
        if (c.last_ago)
            last = t0 - *c.last_ago;
        auto at = journal::next_snapshot(t0, last);
        EXPECT_EQ(at - t0, c.expected_in);
        // However the two limits combine, a change waits no longer than the minimum interval
        // before its snapshot.
        EXPECT_LE(at - t0, journal::min_interval);
    }
}

TEST(JournalWriter, TheLatestSubmittedSelectionIsWhatLandsOnDisk) {
    TempDir dir;
    const std::string path = (dir / "selection.json").string();
    journal::Writer w(path);
    Selection s;
    for (int i = 0; i < 50; ++i) {
        s.all_photoes.push_back("/p/" + std::to_string(i) + ".jpg");
        w.submit(s);
    }
    // Writing happens on the writer's own thread, so the file can be read only after flush() has
    // waited for the last selection.
    w.flush();
    EXPECT_EQ(journal::decode(read_file(path)), s);
    // The count has only a lower bound, because submissions that come close together may share one
    // write.
    EXPECT_GE(w.written(), 1u);
    EXPECT_FALSE(w.take_error());
    // Nothing but the journal is left in the folder (no temporary files).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // The selection may still be waiting or already be written when remove() comes; in both cases
    // no file may remain.
    w.submit(s);
    w.remove();
    EXPECT_FALSE(fs::exists(path));
    w.flush();
    EXPECT_FALSE(fs::exists(path)); // a dropped selection is not written later
}

TEST(JournalWriter, EveryWriteIsOnTheDiskBeforeItTakesTheJournalsName) {
    TempDir dir;
    const std::string path = (dir / "selection.json").string();
    write_file(path, "the journal before");
    std::vector<std::string> seen;
    {
        // Declared before the writer, so it is recording before the writer's thread starts and
        // outlives it. The list is taken after flush(), when the write is complete.
        testing_support::SyncCalls calls;
        journal::Writer w(path);
        w.submit(sample());
        w.flush();
        seen = calls.calls();
    }
    // A crash at any moment leaves the journal before or the journal after, never a torn one.
    ASSERT_EQ(seen.size(), 2u);
    const std::string prefix = "fsync ";
    // Searching from position 0 with rfind tests for a prefix. It must hold before the temporary
    // file's name is cut out of the call below.
    ASSERT_EQ(seen[0].rfind(prefix, 0), 0u) << seen[0];
    const std::string temp = seen[0].substr(prefix.size());
    EXPECT_NE(temp, path);
    EXPECT_EQ(seen[1], "rename " + temp + " " + path);
    EXPECT_EQ(journal::decode(read_file(path)), sample());
}

TEST(JournalWriter, AFailedWriteIsReportedOnceAndLeavesNoFile) {
    TempDir dir;
    // The missing parent folder makes the write fail, and flush() still has to return.
    const std::string path = (dir / "no such folder" / "selection.json").string();
    journal::Writer w(path);
    w.submit(Selection{});
    w.flush();
    auto error = w.take_error();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("selection.json"), std::string::npos) << *error;
    // Taking the error clears it, so one failure is not reported twice.
    EXPECT_FALSE(w.take_error());
    EXPECT_EQ(w.written(), 0u);
}

TEST(JournalWriter, WhatIsStillWaitingIsWrittenWhenTheWriterEnds) {
    TempDir dir;
    const std::string path = (dir / "selection.json").string();
    Selection s;
    s.folder_path = "/last";
    {
        // There is no flush() here: the destructor itself must write what is waiting, and the
        // later of the two selections wins.
        journal::Writer w(path);
        w.submit(Selection{});
        w.submit(s);
    }
    EXPECT_EQ(journal::decode(read_file(path)), s);
}

TEST(JournalFiles, OnlyTheTemporariesOfEndedWritersAreCleanedUp) {
    TempDir dir;
    const std::string path = (dir / "selection.json").string();
    // A process id that is surely not running: a child that has been reaped.
    pid_t ended = fork();
    // The child leaves through _exit, so it neither runs the test program's exit handlers nor
    // flushes output buffers copied from the parent.
    if (ended == 0)
        _exit(0);
    // Until it is reaped, an ended child still holds its process id and could pass for a running
    // process.
    waitpid(ended, nullptr, 0);
    const std::string stale = ".selection.json." + std::to_string(ended) + ".0123456789abcdef.tmp";
    const std::string live =
        ".selection.json." + std::to_string(getpid()) + ".0123456789abcdef.tmp";
    // The live name carries this test's own process id. The last one looks like a temporary file
    // but belongs to another journal's name, so it must stay.
    for (auto n : {stale, live, std::string("selection.json"), std::string(".other.1.tmp")})
        write_file(dir / n, "x");
    journal::remove_stale_temporaries(path);
    EXPECT_FALSE(fs::exists(dir / stale));
    EXPECT_TRUE(fs::exists(dir / live));
    EXPECT_TRUE(fs::exists(dir / "selection.json"));
    EXPECT_TRUE(fs::exists(dir / ".other.1.tmp"));
}

TEST(JournalFiles, MovingAsideKeepsOneGeneration) {
    TempDir dir;
    const std::string path = (dir / "selection.json").string();
    write_file(path, "first");
    journal::move_aside(path);
    write_file(path, "second");
    // The second move replaces the first ".old" file, so "first" is gone and nothing is left under
    // the journal's name. That absence makes the third move below fail.
    journal::move_aside(path);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_file(path + ".old"), "second");
    try {
        journal::move_aside(path);
        ADD_FAILURE() << "no error";
    } catch (const journal::Error& e) {
        // The error names the file that was to be moved, not its ".old" target, and keeps the
        // system's reason apart from the full message.
        EXPECT_EQ(e.file(), path);
        EXPECT_EQ(e.reason(), "No such file or directory");
        EXPECT_EQ(std::string(e.what()),
                  path + ": cannot move to " + path + ".old: No such file or directory");
    }
    // The journal is already gone here: removing a missing file is no error, unlike moving one
    // aside.
    EXPECT_NO_THROW(journal::remove_file(path));
}

} // namespace
