// The atomic replace syncs its temporary before the rename, so that a crash leaves the old file
// or the new one, never an empty one. The system's fsync and rename are interposed here (as the
// workbook interposes a zip call), so the test sees the order in which they come.
#include "base/atomic_file.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::mutex calls_mutex;
std::vector<std::string> calls; // "fsync <path>", "rename <from> <to>"
bool recording = false;

std::string path_of(int fd) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void record(std::string call) {
    std::lock_guard lock(calls_mutex);
    if (recording)
        calls.push_back(std::move(call));
}

} // namespace

extern "C" int fsync(int fd) {
    static const auto next = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    record("fsync " + path_of(fd));
    return next(fd);
}

extern "C" int rename(const char* from, const char* to) {
    static const auto next =
        reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    record(std::string("rename ") + from + " " + to);
    return next(from, to);
}

namespace {

std::vector<std::string> replace_and_watch(const std::string& target, base::ReplaceOptions o) {
    {
        std::lock_guard lock(calls_mutex);
        calls.clear();
        recording = true;
    }
    base::replace_file(target, "new bytes", "cannot write", std::move(o));
    std::lock_guard lock(calls_mutex);
    recording = false;
    return calls;
}

TEST(AtomicFileSync, TheTemporaryIsSyncedBeforeItIsRenamedOverTheTarget) {
    testing_support::TempDir dir;
    const std::string target = (dir / "settings.json").string();
    testing_support::write_file(target, "old bytes");

    const auto seen = replace_and_watch(target, {});
    ASSERT_EQ(seen.size(), 2u);
    const std::string prefix = "fsync ";
    ASSERT_EQ(seen[0].rfind(prefix, 0), 0u) << seen[0];
    const std::string temp = seen[0].substr(prefix.size());
    EXPECT_NE(temp, target);
    EXPECT_EQ(std::filesystem::path(temp).parent_path(), dir.path());
    EXPECT_EQ(seen[1], "rename " + temp + " " + target);
    EXPECT_EQ(testing_support::read_file(target), "new bytes");

    // Without the sync asked for, only the rename.
    const auto unsynced = replace_and_watch(target, {.sync = false});
    ASSERT_EQ(unsynced.size(), 1u);
    EXPECT_EQ(unsynced[0].rfind("rename ", 0), 0u) << unsynced[0];
}

} // namespace
