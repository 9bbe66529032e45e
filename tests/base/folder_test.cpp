// Entries of a folder opened once: never read or written through a link, never waiting on a
// FIFO, and no replace of a file its user may not write.
#include "base/error.h"
#include "base/folder.h"

#include "support/other_user.h"
#include "support/sync_calls.h"
#include "support/test_support.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Runs `f`; the reason of the base::Error it throws, or "" when it throws none.
std::string reason_of(const std::function<void()>& f) {
    // Only base::Error is turned into text. Any other exception passes through and fails the test,
    // so "" reliably means that `f` returned normally.
    try {
        f();
    } catch (const base::Error& e) {
        return e.reason();
    }
    return "";
}

TEST(Folder, ALinkAtTheNameIsNeverFollowedNorReplaced) {
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "elsewhere");
    write_file(dir / "elsewhere/target", "outside");
    // Both links are relative and lead from "in" to its sibling, so following either one would
    // leave the opened folder.
    fs::create_symlink("../elsewhere/target", dir / "in/file");
    fs::create_symlink("../elsewhere", dir / "in/sub");
    const base::Folder in((dir / "in").string(), "open");
    // The read bound is far above the 7 bytes of the target, so size cannot be what refuses the
    // read.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"read", [&] { in.read("file", "read", 1 << 20); }},
        {"replace", [&] { in.replace("file", "new", "write", ".t-"); }},
        {"remove", [&] { in.remove("file", "remove"); }},
        {"check_writable", [&] { in.check_writable("file", "write"); }},
        {"open_in", [&] { base::Folder::open_in(in, "sub", "open", true); }},
    };
    for (const auto& [what, op] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(reason_of(op), base::Folder::link_reason);
        // The whole state is checked after each operation, not once at the end, so the trace names
        // the operation that did the damage.
        EXPECT_TRUE(fs::is_symlink(dir / "in/file"));
        EXPECT_TRUE(fs::is_symlink(dir / "in/sub"));
        EXPECT_EQ(read_file(dir / "elsewhere/target"), "outside");
        EXPECT_EQ(testing_support::names_in(dir / "elsewhere"), std::vector<std::string>{"target"});
        EXPECT_EQ(testing_support::names_in(dir / "in"), (std::vector<std::string>{"file", "sub"}))
            << "no temporary left";
    }
    // Not even a dangling link is created through.
    fs::create_symlink("../elsewhere/new", dir / "in/dangling");
    // A taken name makes create() return false instead of throwing. A plain open with O_CREAT
    // would follow the dangling link and make elsewhere/new.
    EXPECT_FALSE(in.create("dangling", "x", "write"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere/new"));
}

TEST(Folder, ReadTakesOnlyARegularFileWithinItsBound) {
    TempDir dir;
    write_file(dir / "file", "bytes");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directories(dir / "folder");
    const base::Folder f(dir.path().string(), "open");
    // The bound is inclusive: 5 bytes pass with a bound of 5, and a bound of 4 is an error, not a
    // shortened result.
    EXPECT_EQ(f.read("file", "read", 5), "bytes");
    // A missing file is an ordinary answer, told apart from an empty file by nullopt.
    EXPECT_EQ(f.read("missing", "read", 5), std::nullopt);
    EXPECT_EQ(reason_of([&] { f.read("file", "read", 4); }), "File too large");
    EXPECT_EQ(reason_of([&] { f.read("fifo", "read", 5); }), "not a regular file");
    EXPECT_EQ(reason_of([&] { f.read("folder", "read", 5); }), "is a folder, not a file");
    // The file exists neither here nor matters: a name with a path in it is refused for its form,
    // since it could lead out of the opened folder.
    EXPECT_EQ(reason_of([&] { f.read("../file", "read", 5); }), "not a file name");
}

TEST(Folder, ReplaceKeepsTheModeAndSyncsBeforeTheRename) {
    TempDir dir;
    write_file(dir / "file", "old");
    fs::permissions(dir / "file",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const base::Folder f(dir.path().string(), "open");
    // Created after the setup, right before the one call whose order of syncs and renames is of
    // interest.
    testing_support::SyncCalls watch;
    f.replace("file", "new", "write", ".t-");
    const auto seen = watch.calls();
    // Fatal on a mismatch, because the lines below index both entries.
    ASSERT_EQ(seen.size(), 2u);
    // rfind with position 0 tests for a prefix; the rest of the temporary's name is not known in
    // advance.
    ASSERT_EQ(seen[0].rfind("fsync " + dir.path().string() + "/.t-", 0), 0u) << seen[0];
    // substr(6) drops "fsync " and leaves the temporary's path, so the file renamed must be the
    // very one synced. In the other order, a crash could leave the name on a file whose bytes
    // never reached the disk.
    EXPECT_EQ(seen[1], "rename " + seen[0].substr(6) + " " + (dir / "file").string());
    EXPECT_EQ(read_file(dir / "file"), "new");
    EXPECT_EQ(fs::status(dir / "file").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(Folder, OpenInMakesAFolderAndRefusesAFile) {
    TempDir dir;
    write_file(dir / "file", "x");
    const base::Folder f(dir.path().string(), "open");
    const base::Folder made = base::Folder::open_in(f, "new", "open", true);
    EXPECT_TRUE(fs::is_directory(dir / "new"));
    // The returned Folder has to be usable at once, and the file must land in the new folder and
    // not in its parent.
    EXPECT_TRUE(made.create("inside", "x", "write"));
    EXPECT_EQ(read_file(dir / "new/inside"), "x");
    EXPECT_EQ(reason_of([&] { base::Folder::open_in(f, "file", "open", true); }),
              "is a file, not a folder");
}

TEST(Folder, WhatItsUserMayNotWriteIsRefused) {
    TempDir dir;
    fs::create_directories(dir / "open");
    fs::create_directories(dir / "closed");
    write_file(dir / "open/read-only", "x");
    write_file(dir / "open/writable", "x");
    write_file(dir / "closed/writable", "x");
    // Ownership changes once the files are in place, and the modes are narrowed after that, so the
    // other user owns entries that its own permission bits deny it.
    testing_support::give_to_other_user(dir.path());
    fs::permissions(dir / "open/read-only",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir / "closed", fs::perms::owner_read | fs::perms::owner_exec);
    // The checks run as another user because root is not held back by permission bits. Both
    // folders are opened in there too, with that user's rights.
    const auto run = testing_support::as_other_user([&]() -> std::string {
        const base::Folder open((dir / "open").string(), "open");
        const base::Folder closed((dir / "closed").string(), "open");
        // "missing" passes in the open folder, as a new file needs only a writable folder. In the
        // closed one even the writable file is refused, because replacing it means adding and
        // renaming entries there.
        const std::tuple<const base::Folder*, const char*, const char*> cases[] = {
            {&open, "read-only", "may not be written: Permission denied"},
            {&open, "writable", ""},
            {&open, "missing", ""},
            {&closed, "writable", "its folder may not be written: Permission denied"},
            {&closed, "missing", "its folder may not be written: Permission denied"},
        };
        // Mismatches are gathered as text and returned, so one run reports them all and the
        // expectation itself stays outside the callback.
        std::string failures;
        for (const auto& [folder, name, reason] : cases) {
            const std::string got = reason_of([&] { folder->check_writable(name, "write"); });
            if (got != reason)
                failures += folder->path_of(name) + ": \"" + got + "\", not \"" + reason + "\"\n";
        }
        return failures;
    });
    // Restored before the possible skip, which leaves the test at once: the folder must be
    // writable again for its content to be deleted.
    fs::permissions(dir / "closed", fs::perms::owner_all);
    if (!run.ran)
        GTEST_SKIP() << run.skip_reason;
    EXPECT_EQ(run.failure, "");
}

} // namespace
