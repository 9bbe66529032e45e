// The atomic replace syncs its temporary before the rename, so that a crash leaves the old file
// or the new one, never an empty one (support/sync_calls interposes the system's calls).
#include "base/atomic_file.h"

#include "support/sync_calls.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> replace_and_watch(const std::string& target, base::ReplaceOptions o) {
    testing_support::SyncCalls watch;
    base::replace_file(target, "new bytes", "cannot write", std::move(o));
    return watch.calls();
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
