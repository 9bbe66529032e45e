// The lock that makes one window at a time the owner of a folder's journal. The system's flock
// is interposed, so that a test can act between the lock file's open and its lock, where
// another window may let go or take over.
#include "journal/lock.h"

#include "base/error.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using journal::Lock;
using testing_support::TempDir;

namespace {

// Run once, inside the next flock call, before the lock is asked for.
std::function<void()> before_flock;

} // namespace

extern "C" int flock(int fd, int operation) {
    static const auto next = reinterpret_cast<int (*)(int, int)>(::dlsym(RTLD_NEXT, "flock"));
    if (auto fn = std::exchange(before_flock, nullptr))
        fn();
    return next(fd, operation);
}

namespace {

class LockTest : public ::testing::Test {
  protected:
    TempDir dir;
    const std::string journal = (dir / "selection.json").string();
    const std::string lock_file = journal + ".lock";
};

TEST_F(LockTest, OneOwnerAtATimeAndTheLockFileGoesWithIt) {
    std::optional<Lock> first = Lock::try_take(journal);
    ASSERT_TRUE(first);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file)));
    // flock locks belong to the open file, so a second take in this process is refused as
    // one in another process is.
    EXPECT_FALSE(Lock::try_take(journal));

    first.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock_file)));
    std::optional<Lock> second = Lock::try_take(journal);
    ASSERT_TRUE(second);

    // Taking another lock in its place lets go of the one held before.
    const std::string other = (dir / "other.json").string();
    *second = std::move(*Lock::try_take(other));
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock_file)));
    EXPECT_TRUE(Lock::try_take(journal));
}

TEST_F(LockTest, ALockFileLeftByAKilledWindowIsTakenOver) {
    testing_support::write_file(lock_file, "");
    EXPECT_TRUE(Lock::try_take(journal));
}

TEST_F(LockTest, WhatIsNoRegularFileAtTheNameIsRefusedAndLeftAsItIs) {
    struct Case {
        const char* what;
        std::function<void()> make;
        fs::file_type type;
    };
    const std::string elsewhere = (dir / "elsewhere").string();
    const Case cases[] = {
        {"a folder", [&] { fs::create_directory(lock_file); }, fs::file_type::directory},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"a link to a file", [&] { fs::create_symlink(elsewhere, lock_file); },
         fs::file_type::symlink},
        {"a link to nothing", [&] { fs::create_symlink(dir / "gone", lock_file); },
         fs::file_type::symlink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::write_file(elsewhere, "");
        c.make();
        try {
            Lock::try_take(journal);
            ADD_FAILURE() << "taken";
        } catch (const base::Error& e) {
            EXPECT_EQ(e.file(), lock_file);
            EXPECT_EQ(e.reason(), "not a regular file");
        }
        EXPECT_EQ(fs::symlink_status(lock_file).type(), c.type);
        EXPECT_FALSE(fs::exists(dir / "gone"));
        fs::remove(lock_file);
    }
}

// The owner lets go between this window's open and its flock: the lock it gets then is on a
// file no longer at the name, which keeps nobody out.
TEST_F(LockTest, AnOwnerThatLetsGoMeanwhileLeavesTheLockOnTheFileAtTheName) {
    std::optional<Lock> owner = Lock::try_take(journal);
    ASSERT_TRUE(owner);
    struct stat before {};
    ASSERT_EQ(::stat(lock_file.c_str(), &before), 0);
    before_flock = [&] { owner.reset(); };
    std::optional<Lock> next = Lock::try_take(journal);
    ASSERT_TRUE(next);
    EXPECT_FALSE(before_flock) << "no flock came after the open";
    struct stat now {};
    ASSERT_EQ(::stat(lock_file.c_str(), &now), 0) << "the lock is on a removed file";
    EXPECT_FALSE(Lock::try_take(journal)) << "a third window would own the journal too";
}

TEST_F(LockTest, AnOwnerThatTakesOverMeanwhileKeepsTheJournal) {
    std::optional<Lock> owner = Lock::try_take(journal);
    ASSERT_TRUE(owner);
    std::optional<Lock> third;
    // The owner lets go and a third window takes the lock anew, all between the open and the
    // flock of this window.
    before_flock = [&] {
        owner.reset();
        third = Lock::try_take(journal);
    };
    EXPECT_FALSE(Lock::try_take(journal));
    EXPECT_TRUE(third);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file)));
}

} // namespace
