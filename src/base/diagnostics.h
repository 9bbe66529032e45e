// Diagnostics: what went wrong where nobody waits for an answer (a skipped photo, a window that
// could not be drawn, a failure in teardown). The one way the program writes to standard error;
// a failure the user must know is shown in the window instead.
#pragma once

#include <string_view>

namespace base {

// Writes "<what>: <message>" (or the message alone when `what` is empty) as one line to
// standard error. Any thread; never throws.
void diagnose(std::string_view what, std::string_view message) noexcept;

} // namespace base
