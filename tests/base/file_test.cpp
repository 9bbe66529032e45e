// Whole-file reads and atomic replacement, as the settings, the decoder and the export use them.
#include "base/atomic_file.h"
#include "base/error.h"
#include "base/file.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(ReadFile, WholeHeadAndRefusals) {
    TempDir dir;
    // The size is odd, so no even chunk size divides it and a chunked read must handle a short
    // last piece. The bytes i * 7 start with a zero and run through all 256 values, so a read that
    // treats the content as text would fail the comparison.
    std::string data(300001, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    write_file(dir / "f.bin", data);
    const std::string f = (dir / "f.bin").string();
    EXPECT_EQ(base::read_file(f, "cannot read"), data);
    // A file longer than max_bytes is no error here: the caller gets its first 10 bytes.
    EXPECT_EQ(base::read_file(f, "cannot read", {.max_bytes = 10}), data.substr(0, 10));
    write_file(dir / "empty", "");
    EXPECT_EQ(base::read_file((dir / "empty").string(), "cannot read"), "");

    // A folder may carry a photo's name, so the refusal has to come from the entry's type and not
    // from its extension.
    fs::create_directory(dir / "x.jpg");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Each text need only occur somewhere in the reason, so the system's wording for a missing
    // file may go on after "No such file".
    const std::pair<fs::path, const char*> bad[] = {
        {dir / "missing", "No such file"},
        {dir / "x.jpg", "is a folder, not a file"},
        {dir / "pipe", "not a regular file"}, // must not wait for a writer
    };
    for (const auto& [path, reason] : bad) {
        SCOPED_TRACE(path);
        try {
            base::read_file(path.string(), "cannot read photo", {.regular_only = true});
            // Without this line, a call that returned normally would let the case pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const base::Error& e) {
            EXPECT_EQ(e.action(), "cannot read photo");
            EXPECT_EQ(e.file(), path.string());
            EXPECT_NE(e.reason().find(reason), std::string::npos) << e.what();
            // The message is built from the three parts checked above: action, quoted path, colon,
            // reason.
            EXPECT_EQ(std::string(e.what()),
                      "cannot read photo \"" + path.string() + "\": " + e.reason());
        }
    }
}

// What a reader of a photo gets: the descriptor it reads is the one that was checked.
TEST(OpenRegular, GivesTheOpenFileAndItsStatus) {
    TempDir dir;
    write_file(dir / "a.jpg", "12345");
    auto [file, status] = base::open_regular((dir / "a.jpg").string(), "cannot read");
    EXPECT_EQ(status.st_size, 5);
    // The buffer is larger than the file and zeroed: the read asks for 8 bytes and gets 5, and the
    // zeros left over end the string compared below.
    char got[8] = {};
    EXPECT_EQ(file.read_up_to(got, sizeof got, "cannot read"), 5u);
    EXPECT_EQ(std::string(got), "12345");
}

// An interrupted call is made again; any other failure, and success, come back as they are.
TEST(RetryInterrupted, RetriesOnlyWhileInterrupted) {
    // One scripted run: the results handed out call by call, then what the caller must see at the
    // end.
    struct Case {
        std::vector<std::pair<long, int>> results; // what each call returns, and its errno
        long want;
        int want_errno;
        size_t want_calls;
    };
    // In the third case ENOENT ends the loop at the second call, so the waiting success of 3 is
    // never fetched and the count stays at 2. EAGAIN is not an interruption and comes back after
    // one call.
    const std::vector<Case> cases = {
        {{{7, 0}}, 7, 0, 1},
        {{{-1, EINTR}, {-1, EINTR}, {3, 0}}, 3, 0, 3},
        {{{-1, EINTR}, {-1, ENOENT}, {3, 0}}, -1, ENOENT, 2},
        {{{-1, EAGAIN}}, -1, EAGAIN, 1},
    };
    for (const auto& c : cases) {
        size_t calls = 0;
        const long got = base::retry_interrupted([&] {
            // Calling more often than scripted makes at() throw, so a retry loop that fails to
            // stop ends the test instead of hanging it.
            const auto [r, e] = c.results.at(calls++);
            errno = e;
            return r;
        });
        EXPECT_EQ(got, c.want);
        // errno has a meaning only after a failed call, so the cases that succeed leave it
        // unchecked.
        if (got == -1) {
            EXPECT_EQ(errno, c.want_errno);
        }
        EXPECT_EQ(calls, c.want_calls);
    }
}

TEST(ReadFile, IntoReusesTheBuffer) {
    TempDir dir;
    write_file(dir / "big", std::string(100000, 'a'));
    write_file(dir / "small", "bb");
    std::vector<unsigned char> buf;
    base::read_file_into((dir / "big").string(), buf, "cannot read");
    // Taken after the first read, which has to allocate. Shrinking a vector from 100000 bytes to 2
    // keeps its storage, so an unchanged address shows that the second read allocated no new
    // block.
    const unsigned char* p = buf.data();
    base::read_file_into((dir / "small").string(), buf, "cannot read");
    EXPECT_EQ(buf, (std::vector<unsigned char>{'b', 'b'}));
    EXPECT_EQ(buf.data(), p);
    EXPECT_THROW(base::read_file_into((dir / "none").string(), buf, "cannot read"), base::Error);
    // After a failed read the buffer must not still hold "bb", or a caller could take the previous
    // file's bytes for this one's.
    EXPECT_TRUE(buf.empty());
}

TEST(AtomicFile, ReplacesKeepingPermissionsAndNamesTheTemporaryAfterThisProcess) {
    TempDir dir;
    const fs::path target = dir / "settings.json";
    write_file(target, "old");
    // The mode is set with chmod because the umask does not alter it there. 0640 must then survive
    // although the content arrives in a different file.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    {
        base::AtomicFile f(target.string(), "cannot write");
        const std::string temp = fs::path(f.temp_path()).filename().string();
        // The temporary lies beside its target because a rename replaces a file atomically only
        // within one file system.
        EXPECT_EQ(fs::path(f.temp_path()).parent_path(), dir.path());
        // The name carries the process id, which is how a later cleanup tells a leftover from a
        // file still being written.
        EXPECT_EQ(base::temp_file_owner(temp, ".settings.json."), ::getpid()) << temp;
        f.write("new");
        EXPECT_EQ(read_file(target), "old"); // nothing visible before the commit
        f.commit();
    }
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The temporary's name is gone as well: the commit turned it into the target.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFile, WithoutCommitTheTargetStaysAndNoTemporaryIsLeft) {
    TempDir dir;
    write_file(dir / "a.xlsx", "old");
    {
        // The block ends without a commit, so the checks after it see what the destructor leaves
        // behind.
        base::AtomicFile f((dir / "a.xlsx").string(), "cannot write workbook",
                           {.temp_prefix = ".export-"});
        // Another writer (libxlsxwriter) fills the temporary by its path.
        write_file(f.temp_path(), "half");
        // Target and temporary exist side by side here, which proves that the single name found
        // later is the result of a removal.
        EXPECT_EQ(names_in(dir.path()).size(), 2u);
    }
    EXPECT_EQ(read_file(dir / "a.xlsx"), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.xlsx"});
}

TEST(AtomicFile, AnotherWritersBytesAreCommitted) {
    TempDir dir;
    base::AtomicFile f((dir / "a.xlsx").string(), "cannot write workbook",
                       {.temp_prefix = ".export-"});
    EXPECT_TRUE(fs::path(f.temp_path()).filename().string().starts_with(".export-"));
    // Nothing goes through f.write() in this test, so the commit has to publish whatever the file
    // at temp_path() holds.
    write_file(f.temp_path(), "workbook");
    f.commit();
    EXPECT_EQ(read_file(dir / "a.xlsx"), "workbook");
}

TEST(AtomicFile, LinksAreFollowedOnlyOnRequest) {
    TempDir dir;
    write_file(dir / "real.json", "old");
    // The link's target is relative and resolves from the folder that holds the link, so it names
    // the real.json next to it.
    fs::create_symlink("real.json", dir / "link.json");
    base::replace_file((dir / "link.json").string(), "followed", "cannot write",
                       {.follow_links = true});
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(read_file(dir / "real.json"), "followed");

    // Without follow_links the new file takes the place of the link itself. The file it pointed to
    // keeps "followed" from the step before.
    base::replace_file((dir / "link.json").string(), "replaced", "cannot write");
    EXPECT_FALSE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(read_file(dir / "real.json"), "followed");
    EXPECT_EQ(read_file(dir / "link.json"), "replaced");
}

TEST(AtomicFile, FailuresNameTheTargetAndLeaveNothing) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    // Two ways to fail: the target's name is taken by a folder, or the folder meant to hold the
    // target does not exist.
    const fs::path targets[] = {dir / "folder", dir / "missing" / "a.json"};
    for (const auto& t : targets) {
        SCOPED_TRACE(t);
        try {
            base::replace_file(t.string(), "x", "cannot write");
            ADD_FAILURE() << "no error";
        } catch (const base::Error& e) {
            // The error carries the path the caller passed in, not that of a temporary the caller
            // never heard of.
            EXPECT_EQ(e.file(), t.string());
            EXPECT_EQ(e.action(), "cannot write");
        }
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(AtomicFile, TempFileOwnerReadsOnlyOurOwnNames) {
    // A valid name is the prefix, a decimal process id above zero, a dot, 16 hex digits and
    // ".tmp". Each row with 0 breaks one part of that form; 0 in this table means that no owner is
    // read.
    const std::pair<const char*, pid_t> cases[] = {
        {".export-1234.0123456789abcdef.tmp", 1234},
        {".export-1234.0123456789abcde.tmp", 0}, // 15 hex digits
        {".export-12x4.0123456789abcdef.tmp", 0},
        {".export-.0123456789abcdef.tmp", 0},
        {".export-0.0123456789abcdef.tmp", 0},
        {".export-1234.0123456789abcdeg.tmp", 0},
        {"export-1234.0123456789abcdef.tmp", 0},
        {".export-1234.0123456789abcdef.tm", 0},
        {".export-0123456789abcdef.tmp", 0}, // the form without a process id
    };
    for (const auto& [name, pid] : cases) {
        auto got = base::temp_file_owner(name, ".export-");
        EXPECT_EQ(got.value_or(0), pid) << name;
    }
}

TEST(AtomicFile, StaleTemporariesOfEndedProcessesAreRemovedAndNothingElse) {
    TempDir dir;
    // The id of a process that has ended marks a file as stale, while the test's own id belongs to
    // a process that is surely running.
    const std::string dead = std::to_string(testing_support::ended_pid());
    const std::string alive = std::to_string(::getpid());
    const std::string hex = ".0123456789abcdef.tmp";
    write_file(dir / (".export-" + dead + hex), "left by a killed export");
    write_file(dir / (".export-" + alive + hex), "being written right now");
    write_file(dir / (".other-" + dead + hex), "someone else's prefix");
    write_file(dir / ("x.export-" + dead + hex), "not a temporary name");
    // The folder and the link below have well-formed names with the dead id, so only their type
    // can spare them: cleanup removes regular files alone.
    fs::create_directory(dir / (".export-" + dead + ".fedcba9876543210.tmp"));
    fs::create_symlink("/etc/hostname", dir / (".export-" + dead + ".00000000000000aa.tmp"));
    write_file(dir / "photo.jpg", "a user's file");

    // Of the seven entries just one meets all conditions: right prefix at the start of the name,
    // ended process, regular file.
    EXPECT_EQ(base::remove_stale_temp_files(dir.path().string(), ".export-"), 1);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{
                  ".export-" + alive + hex, ".export-" + dead + ".00000000000000aa.tmp",
                  ".export-" + dead + ".fedcba9876543210.tmp", ".other-" + dead + hex, "photo.jpg",
                  "x.export-" + dead + hex}));

    // The default prefix of a target, as a settings save leaves it.
    write_file(dir / (".settings.json." + dead + hex), "{");
    write_file(dir / "settings.json", "{}");
    // Only the target's path is given; folder and prefix follow from it, so settings.json leads to
    // ".settings.json.", the same prefix an AtomicFile uses by default.
    EXPECT_EQ(base::remove_stale_temp_files_of((dir / "settings.json").string()), 1);
    EXPECT_FALSE(fs::exists(dir / (".settings.json." + dead + hex)));
}
