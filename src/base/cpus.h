// How many threads the program's pools may usefully run: the CPUs this process may run on, not
// the machine's count. A process started under `taskset`, in a container with a CPU quota or by
// a batch scheduler gets a share of the machine, and a pool sized by the whole machine would only
// make its threads wait for each other (and hold a decoder's buffers each while they wait).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// The CPUs the calling thread may run on (its affinity mask, which threads it starts inherit),
// lowered to the CPU quota of the process's cgroup where one is set (rounded up). At least 1.
unsigned usable_cpus();

// Threads for a pool whose work scales with the CPUs: usable_cpus(), at most `cap` (a tuning
// constant; at least 1).
unsigned pool_threads(unsigned cap);

// The pieces of usable_cpus(), for tests:

// The CPUs in the calling thread's affinity mask; nothing when the system cannot tell.
std::optional<unsigned> affinity_cpus();

// The CPUs a cgroup v2 `cpu.max` allows ("150000 100000": 2; "max 100000": no quota).
std::optional<unsigned> cpu_max_cpus(std::string_view cpu_max);
// The CPUs a cgroup v1 CFS quota allows (`cpu.cfs_quota_us`, `cpu.cfs_period_us`; a quota of -1
// is none).
std::optional<unsigned> cfs_quota_cpus(std::string_view quota_us, std::string_view period_us);

// The tightest CPU quota on the way from the process's cgroup up to the root, v2 or v1, read from
// the files under `root` ("/" for the running system; a test gives a tree of its own):
// proc/self/cgroup, proc/self/mountinfo and the cgroup files where mountinfo says they are.
std::optional<unsigned> cgroup_quota_cpus(const std::string& root = "/");

} // namespace base
