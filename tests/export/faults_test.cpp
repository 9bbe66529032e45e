// Failed exports: the reason is reported and no partial workbook is ever left at the path.
#include "base/atomic_file.h"
#include "export/album_copies.h"
#include "export/copy_manifest.h"
#include "export/fixtures.h"
#include "export/workbook.h"
#include "imaging/decode.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace export_tests;
using exporting::Album;
using exporting::Request;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Fixture for exports that go wrong, run inside a temporary folder that holds the photos, the
// album folders and the workbook together. A test puts photos there, builds a request and either
// hands it to failure(), which turns a thrown exporting::Error into a string to match, or calls
// write_selection itself to look at the report. Afterwards it compares the files on disk with
// their earlier bytes and asks leftovers() for stray temporaries.
class FaultsTest : public ::testing::Test {
  protected:
    // Album copies land in folder_path under the album's name, so album "A" means dir / "A". Tests
    // that need another workbook path or copy folder overwrite the field in the returned request.
    Request request(std::vector<Album> albums, bool sound_on) {
        Request r;
        r.albums = std::move(albums);
        r.folder_path = dir.path().string();
        r.sound_on = sound_on;
        r.xlsx_path = (dir / "out.xlsx").string();
        return r;
    }
    // Pass different seeds when a test has to tell two photos apart by their bytes.
    std::string photo(const std::string& name, int seed = 0) {
        return put(dir.path(), name, encode(pattern(24, 24, seed), ".jpg"));
    }
    // Runs the export expecting an Error; returns its message.
    std::string failure(const Request& r, std::ostream& diagnostics) {
        // Only exporting::Error is caught. Any other exception escapes and fails the test, so an
        // export must report its trouble through that type.
        try {
            exporting::write_selection(r, diagnostics);
        } catch (const exporting::Error& e) {
            return e.what();
        }
        // ADD_FAILURE records the failure and carries on; FAIL and the ASSERT macros return
        // without a value and would not compile in a function that returns a string.
        ADD_FAILURE() << "the export succeeded";
        return {};
    }
    std::string failure(const Request& r) {
        std::ostringstream quiet;
        return failure(r, quiet);
    }
    // Files in the workbook's folder whose names mark them as temporaries.
    std::vector<std::string> leftovers() {
        // Only the top level of the folder is listed, so a temporary inside an album folder needs
        // its own check. Calling rfind with position 0 tests for a prefix.
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind(".export-", 0) == 0)
                out.push_back(e.path().string());
        return out;
    }

    // GoogleTest builds a new fixture for each test, so no test sees files from another.
    TempDir dir;
};

TEST_F(FaultsTest, UnreadablePhotoIsNamedAndTheOthersAreWritten) {
    const auto good = photo("good.JPG");
    const auto missing = (dir / "deleted after the drop.JPG").string();
    const auto text = put(dir.path(), "notes.jpg", "just some text, not a picture");
    // The first bytes are those of a JPEG, but no valid segment follows, so a look at the
    // signature alone would accept it.
    const auto fake_jpeg =
        put(dir.path(), "broken.JPG", std::string("\xff\xd8\xff\xe0", 4) + "junk");
    // A folder whose name ends like a photo's; the extension must not be enough to pass.
    fs::create_directories(dir / "folder.jpg");
    const auto folder = (dir / "folder.jpg").string();
    // Replaced after the import: cut off, or by something that is no file at all.
    const std::string jpeg = encode(pattern(24, 24, 3), ".jpg");
    // A JPEG ends with the two-byte marker FF D9. Dropping just those two bytes is the smallest
    // cut, and leaves the header and nearly all picture data in place.
    const auto cut_jpeg = put(dir.path(), "cut.JPG", jpeg.substr(0, jpeg.size() - 2));
    const std::string png = encode(pattern(24, 24, 4), ".png");
    const auto cut_png = put(dir.path(), "cut.png", png.substr(0, png.size() / 2));
    const auto fifo = (dir / "fifo.JPG").string();
    // Opening a FIFO for reading normally blocks until a writer opens it, so the type has to be
    // checked without a blocking open.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testing_support::FifoUnblocker unblock(fifo);
    const auto zeros = (dir / "zeros.JPG").string();
    // Reading /dev/zero never reaches an end, so a reader that waits for end of file would not
    // stop. The link has to be followed to learn that its target is a device.
    fs::create_symlink("/dev/zero", zeros);

    struct Case {
        std::string photo;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {missing, "No such file or directory"},
        {text, "not an image"},
        {fake_jpeg, ""},
        {folder, "is a folder"},
        {cut_jpeg, "truncated JPEG"},
        {cut_png, "truncated PNG"},
        {fifo, "not a regular file"},
        {zeros, "not a regular file"},
    };
    // Eight bad photos, each with and without copies and with and without an earlier workbook,
    // make 32 exports.
    for (bool sound_on : {false, true})
        for (bool earlier_workbook : {false, true})
            for (const auto& c : cases) {
                SCOPED_TRACE(c.photo + (sound_on ? " with copies" : "") +
                             (earlier_workbook ? " over a workbook" : ""));
                // The bad photo comes first, so the good one is written only if the export carries
                // on after it.
                auto r = request({{"A", {c.photo, good}}}, sound_on);
                // Both removals accept a path that does not exist, so the first round needs no
                // special case. They keep a previous round's workbook and copies from satisfying
                // the checks below.
                fs::remove(r.xlsx_path);
                fs::remove_all(dir / "A");
                if (earlier_workbook)
                    write_file(r.xlsx_path, "the earlier workbook");
                std::ostringstream quiet;
                const auto report = exporting::write_selection(r, quiet);
                // ASSERT, because the next line indexes the first entry.
                ASSERT_EQ(report.unreadable.size(), 1u);
                const std::string& message = report.unreadable[0];
                EXPECT_NE(message.find("\"" + c.photo + "\""), std::string::npos) << message;
                EXPECT_NE(message.find(c.reason), std::string::npos) << message;
                // One photo gives one row in the report, while max_row is 2 because the sheet has
                // one more row than there are photos.
                EXPECT_EQ(report.rows, 1);
                EXPECT_EQ(read_workbook(r.xlsx_path).max_row, 2);
                EXPECT_EQ(report.copies, sound_on ? 1 : 0);
                if (sound_on) {
                    // The whole listing is compared, so a copy or a temporary made for the bad
                    // photo would show up here.
                    EXPECT_EQ(
                        testing_support::names_in(dir / "A"),
                        (std::vector<std::string>{exporting::CopyManifest::file_name, "good.JPG"}));
                }
                EXPECT_TRUE(leftovers().empty());
            }
}

// A PNG whose header is sound but whose pixel data is damaged: only a full decode finds out,
// which happens for the album copy.
std::string damaged_png(int seed) {
    std::string bytes = encode(pattern(40, 30, seed), ".png");
    const auto idat = bytes.find("IDAT");
    EXPECT_NE(idat, std::string::npos);
    // In a PNG the chunk type is followed directly by its data. With the type at offset 37 the
    // data starts at 41 and bytes 45 to 52 are inverted. Inverting changes each byte whatever its
    // value, and the picture header and chunk lengths stay intact.
    for (std::size_t k = idat + 8; k < idat + 16; ++k)
        bytes[k] = static_cast<char>(~bytes[k]);
    return bytes;
}

// Copies are encoded ahead on other threads, yet a failure is reported as if they were made one
// by one: the first failing photo in album order is named, every copy before it is written,
// none after it, and no workbook is left.
TEST_F(FaultsTest, FirstFailureInAlbumOrderIsReportedAndEarlierCopiesStay) {
    constexpr int count = 24;
    struct Case {
        std::string what;
        std::map<int, std::string> faults; // photo index -> "damaged" or "missing"
        // Not simply the lowest key in faults: with 9 missing and 15 damaged it is 15.
        int first;                         // the photo that must be reported
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"damaged", {{9, "damaged"}, {15, "damaged"}}, 9, "not an image"},
        {"first photo damaged", {{0, "damaged"}, {1, "damaged"}}, 0, "not an image"},
        // A photo that cannot be read is left out and named in the report; no failure.
        {"missing, then damaged", {{9, "missing"}, {15, "damaged"}}, 15, "not an image"},
        {"damaged before missing", {{8, "damaged"}, {9, "missing"}}, 8, "not an image"},
        {"last photo damaged", {{count - 1, "damaged"}}, count - 1, "not an image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own photo folder, so copies from the previous case cannot be mistaken
        // for this one's. The workbook stays in the fixture's folder, where leftovers() looks.
        TempDir photos;
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            const std::string name = "p" + std::to_string(i) + ".png";
            // Photos 0 to 8 have 800 x 600 pixels, 400 times as many as the 40 x 30 ones after
            // them. The index is also the seed, so the pictures differ.
            const auto fault = c.faults.find(i);
            if (fault == c.faults.end())
                // Large photos early on, so that the damaged ones fail first in time.
                paths.push_back(
                    put(photos.path(), name,
                        encode(pattern(i < 9 ? 800 : 40, i < 9 ? 600 : 30, i), ".png")));
            else if (fault->second == "damaged")
                paths.push_back(put(photos.path(), name, damaged_png(i)));
            else
                paths.push_back((photos / name).string());
        }
        auto r = request({{"A", paths}}, true);
        r.folder_path = photos.path().string();
        // This text is not a workbook, so any replacement, complete or not, is noticed when it is
        // read back.
        write_file(r.xlsx_path, "the earlier workbook");
        std::ostringstream diagnostics;
        const std::string message = failure(r, diagnostics);
        EXPECT_NE(message.find("\"" + paths[c.first] + "\""), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;

        // Each finished copy gives two lines, one before and one after saving. With photo 9
        // damaged that is 18 lines for photos 0 to 8 plus one opening line for photo 9; with 9
        // missing and 15 damaged it is 14 copies, so 28 lines plus one.
        std::vector<std::string> expected;
        const fs::path copies = photos / "A";
        for (int i = 0; i < c.first; ++i) {
            if (c.faults.count(i))
                continue; // missing: no copy
            const fs::path copy = copies / ("p" + std::to_string(i) + ".png");
            expected.push_back("thumbnali pathy " + copy.string());
            expected.push_back("thumbnali pathy save " + copy.string());
            EXPECT_EQ(decode_file(copy).size(), decode_file(paths[i]).size()) << copy;
        }
        // A photo that fails in its copy has its first line; one that cannot be read, none.
        if (c.faults.at(c.first) == "damaged")
            expected.push_back("thumbnali pathy " +
                               (copies / ("p" + std::to_string(c.first) + ".png")).string());
        // Order and number of lines both count, so a line for a photo encoded ahead of the failing
        // one would break the match.
        EXPECT_EQ(lines(diagnostics.str()), expected);
        // Starts at the failing photo itself, which must not have a copy either.
        for (int i = c.first; i < count; ++i)
            EXPECT_FALSE(fs::exists(copies / ("p" + std::to_string(i) + ".png"))) << i;
        EXPECT_EQ(read_file(r.xlsx_path), "the earlier workbook");
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(FaultsTest, PhotoRemovedWhileTheExportRunsIsNamed) {
    // The workbook reads the photos once more when it is saved; one may be gone by then. (The
    // last row's step comes just before the save when there are no copies to wait for.)
    const auto first = photo("first.JPG", 1), second = photo("second.JPG", 2);
    write_file(dir / "out.xlsx", "the earlier workbook");
    exporting::Progress progress;
    // The photo is deleted only when done reaches total, so it was still there when its row was
    // made. A repeated call does no harm, since removing an absent file is no error.
    progress.step = [&](int done, int total, const std::string&) {
        if (done == total)
            fs::remove(first);
    };
    std::string message;
    // failure() has no parameter for a Progress, so the call and its catch are written out here.
    try {
        exporting::write_selection(request({{"A", {first, second}}}, false), std::cout, &progress);
        ADD_FAILURE() << "the export succeeded";
    } catch (const exporting::Error& e) {
        message = e.what();
    }
    EXPECT_NE(message.find("\"" + first + "\""), std::string::npos) << message;
    EXPECT_EQ(read_file(dir / "out.xlsx"), "the earlier workbook");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FaultsTest, AWorkbookPathThatIsAPhotoOrItsAlbumCopyIsRefused) {
    const auto a = photo("a.JPG"), b = photo("b.JPG", 1);
    // The folder must exist for the path with ".." to resolve through it, and it is listed after
    // each case.
    fs::create_directories(dir / "A");
    struct Case {
        const char* what;
        std::string path;
        bool sound_on;
        const char* reason;
    };
    // A / ".." / "b.JPG" names the same file as b.JPG although the strings differ, so comparing
    // text is not enough. The last case needs copies switched on, because otherwise nothing would
    // be written at that path.
    const Case cases[] = {
        {"a photo", a, false, "one of the exported photos"},
        {"a photo, spelt another way", (dir / "A" / ".." / "b.JPG").string(), true,
         "one of the exported photos"},
        {"the album copy about to be written", (dir / "A" / "a.JPG").string(), true, "album copy"},
    };
    const std::string a_bytes = read_file(a), b_bytes = read_file(b);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = request({{"A", {a, b}}}, c.sound_on);
        r.xlsx_path = c.path;
        const std::string message = failure(r);
        // The message has to carry the path as the request spelt it, ".." included.
        EXPECT_NE(message.find(c.path), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_EQ(read_file(a), a_bytes);
        EXPECT_EQ(read_file(b), b_bytes);
        // The folder stays empty: the refusal comes before a copy or the copy list is written.
        EXPECT_EQ(testing_support::names_in(dir / "A"), std::vector<std::string>{});
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(FaultsTest, UnwritableWorkbookPathFailsBeforeAnyCopy) {
    const auto p = photo("a.JPG");
    fs::create_directories(dir / "a folder.xlsx");
    write_file(dir / "a file", "not a folder");
    // Three different obstacles: the parent folder is absent, the target is itself a folder, and
    // the parent is a plain file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(dir / "missing" / "out.xlsx").string(), "No such file or directory"},
        {(dir / "a folder.xlsx").string(), "Is a directory"},
        {(dir / "a file" / "out.xlsx").string(), "Not a directory"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        // Copies are switched on so that one made too early would leave dir / "A" behind.
        auto r = request({{"A", {p}}}, true);
        r.xlsx_path = path;
        const std::string message = failure(r);
        EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
        EXPECT_NE(message.find(reason), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(dir / "A")) << "no copy before the workbook can be written";
    }
    // leftovers() does not look into subfolders, so a temporary placed in this one is checked for
    // separately.
    EXPECT_TRUE(fs::is_empty(dir / "a folder.xlsx"));
    EXPECT_EQ(read_file(dir / "a file"), "not a folder");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FaultsTest, AlbumFolderThatCannotBeMadeIsReported) {
    const auto p = photo("a.JPG");
    // A plain file with the album's name makes creating the folder fail. The message must name
    // that path.
    write_file(dir / "A", "a file where the album folder would go");
    const std::string message = failure(request({{"A", {p}}}, true));
    EXPECT_NE(message.find("\"" + (dir / "A").string() + "\""), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "out.xlsx"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FaultsTest, EveryAlbumFolderIsMadeBeforeAnyCopy) {
    const auto p = photo("a.JPG");
    // Nothing stands in the way of album A; only B fails. A's absence afterwards therefore shows
    // that no folder remains from the part that could have worked, not merely that no copy does.
    write_file(dir / "B", "a file where the second album's folder would go");
    const std::string message = failure(request({{"A", {p}}, {"B", {p}}}, true));
    EXPECT_NE(message.find("\"" + (dir / "B").string() + "\""), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "A")) << "nothing left before the failure";
    EXPECT_FALSE(fs::exists(dir / "out.xlsx"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FaultsTest, ThousandsOfPhotosDoNotExhaustFileDescriptors) {
    // Distinct small photos: identical files would be stored only once.
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i)
        paths.push_back(
            put(dir.path(), "p" + std::to_string(i) + ".png", encode(pattern(8, 8, i), ".png")));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
    // restored without privileges.
    rlimit low = old;
    // With 300 photos and 64 descriptors, keeping one open per photo would run out long before the
    // end.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::ostringstream quiet;
    exporting::Report report;
    // EXPECT rather than ASSERT: the limit holds for the whole process and must be restored on the
    // next line even if the export throws.
    EXPECT_NO_THROW(report = exporting::write_selection(request({{"A", paths}}, true), quiet));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(report.rows, 300);
    auto rb = read_workbook(dir / "out.xlsx");
    ASSERT_EQ(rb.pictures.size(), 300u);
    // The last picture in the workbook must be the last photo, byte for byte.
    EXPECT_EQ(rb.pictures[299].bytes, read_file(paths[299]));
}

// A full disk: a write that fails part-way leaves the file that was there, whole.
TEST_F(FaultsTest, AFullDiskLeavesNoCutOffCopyAndNoCutOffWorkbook) {
    const std::string first = encode(pattern(240, 180, 1), ".jpg");
    const auto p = put(dir.path(), "p.JPG", first);
    std::ostringstream quiet;
    // The first export has room and makes the copy and the workbook that the failing ones must
    // leave untouched.
    exporting::write_selection(request({{"A", {p}}}, true), quiet);
    const std::string earlier_copy = read_file(dir / "A" / "p.JPG");
    const std::string earlier_book = read_file(dir / "out.xlsx");
    // Checks the test's own premise: a copy of 8192 bytes or less would fit under the limit below
    // and nothing would fail.
    ASSERT_GT(earlier_copy.size(), 8192u);
    // Same name, different picture: the copy has to be replaced, and new bytes in the old place
    // would differ from those saved above.
    put(dir.path(), "p.JPG", encode(pattern(240, 180, 2), ".jpg"));

    // With copies on, the album copy hits the limit first; with them off, it is the workbook.
    for (bool sound_on : {true, false}) {
        SCOPED_TRACE(sound_on ? "copies" : "workbook");
        std::string message;
        {
            // The limit lasts only for this block, so the checks below and their output run
            // without it.
            testing_support::FileSizeLimit full(8192);
            message = failure(request({{"A", {p}}}, sound_on));
        }
        // A copy names the system's reason; libxlsxwriter only says its zip step failed.
        EXPECT_NE(message.find(sound_on ? "File too large" : "out.xlsx"), std::string::npos)
            << message;
        EXPECT_EQ(read_file(dir / "A" / "p.JPG"), earlier_copy);
        EXPECT_EQ(read_file(dir / "out.xlsx"), earlier_book);
        EXPECT_TRUE(leftovers().empty());
        // Copy temporaries live in the album folder under another prefix, which leftovers() does
        // not cover.
        for (auto& e : fs::directory_iterator(dir / "A"))
            EXPECT_EQ(e.path().filename().string().rfind(".copy-", 0), std::string::npos)
                << e.path();
    }
}

// The disk fills at every point of the copies in turn (its size one page more each round): the
// list knows each copy the stopped export left, and the next one, with room again, replaces or
// removes them, never numbering a copy around an orphan of its own.
TEST_F(FaultsTest, ADiskFullAnywhereInTheCopiesLeavesNoCopyTheListDoesNotKnow) {
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    // Mounting needs privileges that an ordinary run may lack, so the test is skipped instead of
    // failing.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    // The destructor also runs when an ASSERT returns early. It comes before the fixture's folder
    // is removed, and MNT_DETACH detaches the mount even while something on it is still open.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    // Remounting changes the size and keeps the files. The kernel refuses a size smaller than what
    // is in use, which shows here as false.
    auto resize = [&](unsigned long bytes) {
        const std::string size = "size=" + std::to_string(bytes);
        return ::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, size.c_str()) == 0;
    };
    const fs::path a = disk / "A";
    // Every name in the list, announced or confirmed.
    auto listed = [&] {
        std::set<std::string> names;
        const fs::path list = a / exporting::CopyManifest::file_name;
        // Without a list the result is empty, so each copy found then counts as unknown.
        if (!fs::exists(list))
            return names;
        // A line such as "? 5120 17.25 p0.jpg" gives p0.jpg through the second group; the leading
        // "? " is optional. Lines of another shape are passed over.
        static const std::regex line(R"(^(\? )?[0-9]+ [0-9]+\.[0-9]+ (.+)$)");
        for (const auto& l : lines(read_file(list))) {
            std::smatch m;
            if (std::regex_match(l, m, line))
                names.insert(m[2].str());
        }
        return names;
    };
    // Temporaries are left out along with the list itself: a stopped export may leave them, and
    // they do not count as copies.
    auto copies_in_a = [&] {
        std::set<std::string> names;
        for (auto& e : fs::directory_iterator(a)) {
            const std::string name = e.path().filename().string();
            if (name != exporting::CopyManifest::file_name &&
                !base::temp_file_owner(name, exporting::AlbumCopies::temp_prefix))
                names.insert(name);
        }
        return names;
    };

    bool finished = false;
    // Rounds offer 0 to 63 spare pages and stop at the first export that succeeds. The upper bound
    // ends the test if none ever does.
    for (unsigned long extra_pages = 0; !finished && extra_pages < 64; ++extra_pages) {
        SCOPED_TRACE("room for " + std::to_string(extra_pages) + " pages");
        // The disk is enlarged first because the previous round may have left it full. Clearing it
        // also removes the album folder, so each round starts without earlier copies.
        ASSERT_TRUE(resize(4u << 20));
        for (auto& e : fs::directory_iterator(disk))
            fs::remove_all(e.path());
        std::vector<std::string> paths;
        for (int i = 0; i < 6; ++i)
            paths.push_back(
                put(disk, "p" + std::to_string(i) + ".jpg", encode(pattern(160, 120, i), ".jpg")));
        struct statvfs vfs {};
        ASSERT_EQ(::statvfs(disk.c_str(), &vfs), 0);
        // Both block counts are in units of f_frsize. With 1024 blocks of 4096 bytes and 1000
        // free, 24 are used, or 98304 bytes; three extra pages then give a disk of 110592 bytes.
        const unsigned long used = (vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
        ASSERT_TRUE(resize(used + extra_pages * 4096));

        auto r = request({{"A", paths}}, true);
        // Only the copies move to the small disk. The workbook path still lies outside it, so a
        // full disk can stop the copies but not the workbook.
        r.folder_path = disk.string();
        std::ostringstream quiet;
        try {
            exporting::write_selection(r, quiet);
            finished = true; // room enough for everything: the last round
        } catch (const exporting::Error& e) {
            EXPECT_NE(std::string(e.what()).find("No space left"), std::string::npos) << e.what();
        }
        // The disk may have filled before the album folder could be made.
        if (fs::exists(a)) {
            for (const auto& name : copies_in_a())
                EXPECT_TRUE(listed().count(name)) << "a copy the list does not know: " << name;
        }

        ASSERT_TRUE(resize(4u << 20));
        // The same request again, now with room, over whatever the first attempt left.
        const auto report = exporting::write_selection(r, quiet);
        // A copy missing from the list would occupy its name and push the new one to another,
        // which would be reported here.
        EXPECT_TRUE(report.renamed_copies.empty());
        std::set<std::string> expected;
        for (const auto& p : paths)
            expected.insert(fs::path(p).filename().string());
        // The folder and the list must both equal the six photo names, so neither a stray copy nor
        // an entry without its copy passes.
        EXPECT_EQ(copies_in_a(), expected);
        EXPECT_EQ(listed(), expected);
    }
    EXPECT_TRUE(finished) << "the disk never had room enough";
}

// Killed at any moment, an export leaves whole files only: the earlier workbook or a complete
// one, whole copies; its temporaries carry its process id, and the next export removes them.
TEST_F(FaultsTest, AKilledExportLeavesWholeFilesAndTheNextOneClearsItsTemporaries) {
    std::vector<std::string> paths;
    for (int i = 0; i < 24; ++i)
        paths.push_back(put(dir.path(), "p" + std::to_string(i) + ".JPG",
                            encode(pattern(400, 300, i), ".jpg")));
    write_file(dir / "out.xlsx", "the earlier workbook");
    const fs::path lines_file = dir / "lines.txt";
    // Process ids collect over all rounds, since a temporary found now may come from any export
    // killed so far.
    std::set<pid_t> killed;
    for (int saved_before_kill : {3, 12, 24}) {
        SCOPED_TRACE(saved_before_kill);
        pid_t pid = fork();
        if (pid == 0) {
            // The parent follows progress through this file, and sees a line only once the stream
            // has been flushed to it.
            std::ofstream out(lines_file);
            try {
                exporting::write_selection(request({{"A", paths}}, true), out);
            } catch (...) {
            }
            // The child must not return from here: it would go on running the test as a second
            // process and delete the shared folder. The loop is needed because pause returns after
            // a handled signal.
            for (;;)
                ::pause(); // killed here at the latest
        }
        killed.insert(pid);
        // Killed once that many copies were saved (the last case: while the workbook is saved).
        for (int waited = 0; waited < 2000; ++waited) {
            const std::string text = fs::exists(lines_file) ? read_file(lines_file) : "";
            int saves = 0;
            // The comparison adds 1 for each line with the save prefix; the line printed before a
            // save lacks that word and adds 0.
            for (const auto& l : lines(text))
                saves += l.rfind("thumbnali pathy save ", 0) == 0;
            if (saves >= saved_before_kill)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(pid, SIGKILL);
        // Waiting for the child makes sure it is gone, so the files cannot change while they are
        // examined.
        int status = 0;
        ::waitpid(pid, &status, 0);

        const std::string book = read_file(dir / "out.xlsx");
        // Either the earlier text is still there or the file must open as a workbook with all 24
        // pictures; a later round may find the one a previous round completed.
        if (book != "the earlier workbook") {
            EXPECT_EQ(read_workbook(dir / "out.xlsx").pictures.size(), paths.size());
        }
        for (auto& e : fs::directory_iterator(dir / "A")) {
            const std::string name = e.path().filename().string();
            if (auto owner = base::temp_file_owner(name, exporting::AlbumCopies::temp_prefix)) {
                EXPECT_TRUE(killed.count(*owner)) << name;
            } else if (name != exporting::CopyManifest::file_name) {
                const std::string bytes = read_file(e.path());
                // check_whole gives a true result when something is wrong with the file, so a
                // whole copy yields false.
                EXPECT_FALSE(imaging::check_whole(
                    std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())))
                    << name;
            }
        }
        // A name without a readable process id becomes 0, which fork never returns to the parent,
        // so such a file fails the check.
        for (const auto& t : leftovers())
            EXPECT_TRUE(killed.count(
                base::temp_file_owner(fs::path(t).filename().string(), ".export-").value_or(0)))
                << t;
        // Otherwise the next round could count these old lines before its child has opened the
        // file anew, and kill it too early.
        fs::remove(lines_file);
    }

    std::ostringstream quiet;
    // This export runs in the test's own process, so the temporaries it has to clear all belong to
    // other, dead processes.
    exporting::write_selection(request({{"A", paths}}, true), quiet);
    EXPECT_TRUE(leftovers().empty());
    for (auto& e : fs::directory_iterator(dir / "A"))
        EXPECT_FALSE(base::temp_file_owner(e.path().filename().string(),
                                           exporting::AlbumCopies::temp_prefix))
            << e.path();
}

} // namespace
