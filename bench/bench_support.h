// What every comparison of the benchmarks shares: both sides run pinned to the same CPUs and in
// alternating rounds, so that other work on a shared machine falls on both alike, and each
// figure is printed as its fastest and its median round, with the machine's load beside them.
#pragma once

#include "fresh_cache.h"

#include "support/cpu_mask.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sched.h>
#include <string>
#include <vector>

namespace bench {

// Pins this process, and every process and thread it starts, to the first `cpus` CPUs of its
// affinity mask. Returns how many it runs on now (fewer when fewer are allowed).
inline unsigned pin_to(unsigned cpus) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    cpu_set_t chosen;
    const unsigned taken = testing_support::first_cpus(allowed, cpus, chosen);
    if (taken == 0 || sched_setaffinity(0, sizeof chosen, &chosen) != 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    return taken;
}

struct Spread {
    double min = 0, median = 0;
};

inline Spread spread(std::vector<double> v) {
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

// "name_min x" and "name_median y".
inline void print(const std::string& name, const std::vector<double>& rounds) {
    const Spread s = spread(rounds);
    std::cout << name << "_min " << s.min << "\n" << name << "_median " << s.median << "\n";
}

// The ratio of two figures measured in the same round, round by round.
inline std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (b[i] > 0)
            out.push_back(a[i] / b[i]);
    return out;
}

// The 1-, 5- and 15-minute load averages, as /proc/loadavg gives them.
inline std::string load() {
    std::ifstream f("/proc/loadavg");
    std::string one, five, fifteen;
    f >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace bench
