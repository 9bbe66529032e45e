#include "base/cpus.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <thread>
#include <vector>

namespace base {

namespace {

std::optional<long long> to_number(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    long long v = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (err != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

// CPUs for `quota` microseconds of CPU time in each `period`, rounded up: a quota of 1.5 CPUs
// keeps two threads busy between them.
std::optional<unsigned> quota_cpus(std::optional<long long> quota,
                                   std::optional<long long> period) {
    if (!quota || !period || *quota <= 0 || *period <= 0)
        return std::nullopt;
    return static_cast<unsigned>(std::max(1LL, (*quota + *period - 1) / *period));
}

// The whole of a small kernel file; empty when it is missing or unreadable, which means the
// same as "no limit here".
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(by, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// mountinfo writes a space, tab, newline or backslash in a path as an octal escape (\040).
std::string unescape(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(),
                            [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                         (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

struct Mount {
    std::string root;  // the part of the cgroup tree the mount shows
    std::string point; // where it is mounted
};

// The cgroup mount of the v2 tree (`v1_controller` empty) or of the v1 hierarchy that has the
// controller.
std::optional<Mount> cgroup_mount(const std::string& mountinfo, const std::string& v1_controller) {
    std::istringstream lines(mountinfo);
    for (std::string line; std::getline(lines, line);) {
        const auto fields = split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4)
            continue;
        const std::string_view type = dash[1];
        const bool wanted = v1_controller.empty() ? type == "cgroup2" : type == "cgroup" && [&] {
            const auto opts = split(dash[3], ',');
            return std::find(opts.begin(), opts.end(), v1_controller) != opts.end();
        }();
        if (wanted)
            return Mount{unescape(fields[3]), unescape(fields[4])};
    }
    return std::nullopt;
}

// The process's path in the v2 tree (`v1_controller` empty) or in the v1 hierarchy that has the
// controller, from /proc/self/cgroup ("0::/a/b", "4:cpu,cpuacct:/a/b").
std::optional<std::string> cgroup_path(const std::string& self_cgroup,
                                       const std::string& v1_controller) {
    std::istringstream lines(self_cgroup);
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string_view controllers =
            std::string_view(line).substr(first + 1, second - first - 1);
        const auto list = split(controllers, ',');
        const bool wanted = v1_controller.empty()
                                ? line.compare(0, first, "0") == 0 && controllers.empty()
                                : std::find(list.begin(), list.end(), v1_controller) != list.end();
        if (wanted)
            return line.substr(second + 1);
    }
    return std::nullopt;
}

// The folders of the process's cgroup and of each of its parents inside the mount, innermost
// first.
std::vector<std::string> cgroup_folders(const std::string& root, const Mount& mount,
                                        const std::string& path) {
    std::string inside;
    // A path outside the mount's root (a cgroup namespace shows it so) has only the mount
    // itself to look at.
    if (path.compare(0, mount.root.size(), mount.root) == 0)
        inside = path.substr(mount.root.size());
    std::vector<std::string> folders;
    std::string base = root;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    base += mount.point;
    for (;;) {
        while (!inside.empty() && inside.back() == '/')
            inside.pop_back();
        folders.push_back(base + (inside.empty() || inside.front() == '/' ? "" : "/") + inside);
        if (inside.empty())
            return folders;
        const size_t slash = inside.rfind('/');
        inside.resize(slash == std::string::npos ? 0 : slash);
    }
}

std::optional<unsigned> tighter(std::optional<unsigned> a, std::optional<unsigned> b) {
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

} // namespace

std::optional<unsigned> cpu_max_cpus(std::string_view cpu_max) {
    const auto words = split(cpu_max, ' ');
    if (words.size() != 2 || words[0] == "max")
        return std::nullopt;
    return quota_cpus(to_number(words[0]), to_number(words[1]));
}

std::optional<unsigned> cfs_quota_cpus(std::string_view quota_us, std::string_view period_us) {
    return quota_cpus(to_number(quota_us), to_number(period_us));
}

std::optional<unsigned> cgroup_quota_cpus(const std::string& root) {
    const std::string proc =
        (root.empty() || root.back() != '/' ? root + "/" : root) + "proc/self/";
    const std::string self_cgroup = slurp(proc + "cgroup");
    const std::string mountinfo = slurp(proc + "mountinfo");
    std::optional<unsigned> cpus;
    // v2 and v1 ("cpu") may both be mounted; whichever has a quota limits the process.
    for (const std::string controller : {"", "cpu"}) {
        const auto mount = cgroup_mount(mountinfo, controller);
        const auto path = cgroup_path(self_cgroup, controller);
        if (!mount || !path)
            continue;
        for (const auto& folder : cgroup_folders(root, *mount, *path))
            cpus = tighter(cpus, controller.empty()
                                     ? cpu_max_cpus(slurp(folder + "/cpu.max"))
                                     : cfs_quota_cpus(slurp(folder + "/cpu.cfs_quota_us"),
                                                      slurp(folder + "/cpu.cfs_period_us")));
    }
    return cpus;
}

std::optional<unsigned> affinity_cpus() {
    // The mask's size must cover the kernel's CPU numbers; grow it until it does.
    for (int n = 1024; n <= (1 << 20); n *= 2) {
        cpu_set_t* set = CPU_ALLOC(n);
        if (!set)
            return std::nullopt;
        const size_t size = CPU_ALLOC_SIZE(n);
        const int rc = sched_getaffinity(0, size, set);
        const int err = errno;
        const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (rc == 0)
            return count > 0 ? std::optional<unsigned>(static_cast<unsigned>(count)) : std::nullopt;
        if (err != EINVAL)
            return std::nullopt;
    }
    return std::nullopt;
}

unsigned usable_cpus() {
    std::optional<unsigned> cpus = affinity_cpus();
    if (!cpus && std::thread::hardware_concurrency() > 0)
        cpus = std::thread::hardware_concurrency();
    return tighter(cpus, cgroup_quota_cpus()).value_or(1u);
}

unsigned pool_threads(unsigned cap) {
    return std::clamp(usable_cpus(), 1u, std::max(1u, cap));
}

} // namespace base
