// How many threads the pools may run: the affinity mask, and cgroup quotas read from a tree
// laid out as the kernel lays out /proc and /sys/fs/cgroup.
#include "base/cpus.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using testing_support::AffinityMask;
using testing_support::TempDir;
using testing_support::write_file;

TEST(UsableCpus, FollowTheAffinityMaskAndTheCap) {
    AffinityMask two(2);
    if (!two.ok())
        GTEST_SKIP() << "cannot run on just two CPUs here";
    EXPECT_EQ(base::affinity_cpus(), 2u);
    EXPECT_LE(base::usable_cpus(), 2u); // a cgroup quota may allow fewer
    EXPECT_EQ(base::pool_threads(1), 1u);
    EXPECT_EQ(base::pool_threads(0), 1u);
    EXPECT_EQ(base::pool_threads(64), base::usable_cpus());
}

TEST(UsableCpus, QuotaTexts) {
    const std::pair<const char*, std::optional<unsigned>> cpu_max[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u},    {"150000 100000", 2u},
        {"50000 100000\n", 1u},         {"100000 100000", 1u},      {"", std::nullopt},
        {"garbage", std::nullopt},      {"0 100000", std::nullopt},
    };
    for (const auto& [text, cpus] : cpu_max)
        EXPECT_EQ(base::cpu_max_cpus(text), cpus) << text;
    EXPECT_EQ(base::cfs_quota_cpus("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(base::cfs_quota_cpus("300000\n", "100000\n"), 3u);
    EXPECT_EQ(base::cfs_quota_cpus("250000", "100000"), 3u);
    EXPECT_EQ(base::cfs_quota_cpus("", ""), std::nullopt);
}

namespace {

// A root with /proc/self/{cgroup,mountinfo} and cgroup files under sys/fs/cgroup.
struct FakeRoot {
    TempDir dir;
    void file(const std::string& relative, const std::string& text) {
        fs::create_directories((dir.path() / relative).parent_path());
        write_file(dir.path() / relative, text);
    }
    std::optional<unsigned> quota() const { return base::cgroup_quota_cpus(dir.path().string()); }
};

} // namespace

TEST(UsableCpus, CgroupV2QuotaOfTheProcessOrAParent) {
    FakeRoot root;
    root.file("proc/self/cgroup", "0::/user.slice/job 7\n");
    root.file("proc/self/mountinfo",
              "24 1 0:21 / /proc rw - proc proc rw\n"
              "30 24 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n");
    EXPECT_EQ(root.quota(), std::nullopt);
    root.file("sys/fs/cgroup/user.slice/job 7/cpu.max", "max 100000\n");
    EXPECT_EQ(root.quota(), std::nullopt);
    root.file("sys/fs/cgroup/user.slice/cpu.max", "300000 100000\n");
    EXPECT_EQ(root.quota(), 3u);
    root.file("sys/fs/cgroup/user.slice/job 7/cpu.max", "200000 100000\n");
    EXPECT_EQ(root.quota(), 2u);
    // Inside a container the mount's top is the container's own cgroup, with its quota.
    root.file("sys/fs/cgroup/cpu.max", "100000 100000\n");
    EXPECT_EQ(root.quota(), 1u);
}

TEST(UsableCpus, CgroupV1QuotaWithEscapedMountPoint) {
    FakeRoot root;
    root.file("proc/self/cgroup", "5:memory:/box\n3:cpu,cpuacct:/box/inner\n0::/\n");
    root.file("proc/self/mountinfo",
              "33 32 0:30 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
              "34 32 0:31 /box /sys/fs/cgroup/cpu\\040x rw,relatime shared:9 - cgroup cgroup "
              "rw,cpu,cpuacct\n");
    // The mount shows the tree from /box on: /box/inner lives in its folder "inner".
    root.file("sys/fs/cgroup/cpu x/inner/cpu.cfs_quota_us", "-1\n");
    root.file("sys/fs/cgroup/cpu x/inner/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(root.quota(), std::nullopt);
    root.file("sys/fs/cgroup/cpu x/cpu.cfs_quota_us", "120000\n");
    root.file("sys/fs/cgroup/cpu x/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(root.quota(), 2u);
}
