// What the benchmarks that drive the real window share: running Tk's event loop for a while or
// until something is done, and the resident memory. Header-only.
#pragma once

#include <tcl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace bench_gui {

// Runs the event loop until `done()` holds or `seconds` have passed; false when the time ran out.
inline bool wait_for(const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        if (!Tcl_DoOneEvent(TCL_DONT_WAIT))
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// Runs the event loop for `ms` milliseconds.
inline void pump(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until)
        if (!Tcl_DoOneEvent(TCL_DONT_WAIT))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The process's resident memory now, in MiB.
inline double rss_mb() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

} // namespace bench_gui
