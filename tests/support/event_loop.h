// Serving Tk's event loop from a test or a benchmark that drives the real window: until
// something is done, or for a while. Header-only, so that the benchmarks need no test library.
#pragma once

#include <tcl.h>

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// Serves events until `done()` holds or `seconds` have passed; false when the time ran out.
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

// Serves events for `ms` milliseconds: only for "nothing happens within this time".
inline void pump(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until)
        if (!Tcl_DoOneEvent(TCL_DONT_WAIT))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace testing_support
