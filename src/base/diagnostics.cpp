#include "base/diagnostics.h"

#include <cstdio>
#include <string>

namespace base {

void diagnose(std::string_view what, std::string_view message) noexcept {
    try {
        std::string line;
        if (!what.empty())
            line.append(what).append(": ");
        line.append(message).append("\n");
        // One write, so that lines of two threads do not interleave.
        std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        // No memory for the line: nothing better to do.
    }
}

} // namespace base
