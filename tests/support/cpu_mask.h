// Choosing CPUs for a run, shared by the tests (AffinityMask) and the benchmarks (pin_to).
#pragma once

#include <sched.h>

namespace testing_support {

// The first `n` CPUs of `allowed` (all of them when it has fewer), and how many that is.
inline unsigned first_cpus(const cpu_set_t& allowed, unsigned n, cpu_set_t& chosen) {
    CPU_ZERO(&chosen);
    unsigned taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < n; ++c)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &chosen);
            ++taken;
        }
    return taken;
}

} // namespace testing_support
