// What the benchmarks that drive the real window share: running Tk's event loop for a while or
// until something is done, and the resident memory. Header-only.
#pragma once

#include "fresh_cache.h"
#include "support/event_loop.h"

#include <unistd.h>

#include <fstream>

namespace bench_gui {

using testing_support::pump;
using testing_support::wait_for;

// The process's resident memory now, in MiB.
inline double rss_mb() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

} // namespace bench_gui
