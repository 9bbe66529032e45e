// A Tcl timer owned from C++: the callback runs once on the GUI thread after the delay, unless
// the timer is cancelled, restarted or destroyed first. The slideshow's step stays a Tcl
// `after`, which scripts and tests can see by its id; everything else C++ waits for in the
// event loop is one of these.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tk {

class Timer {
  public:
    Timer();
    // Cancels a pending callback.
    ~Timer();
    Timer(Timer&&) noexcept;
    Timer& operator=(Timer&&) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Runs `fn` once after `delay` (0: at the next timer turn of the event loop), in place of
    // any callback pending. Call on the GUI thread. An exception out of `fn` is written to
    // standard error: a timer has no caller to hand it to.
    void start(std::chrono::milliseconds delay, std::function<void()> fn);
    // Drops the pending callback, if any.
    void cancel();
    // Whether a callback is waiting to run.
    bool pending() const;

    struct State;

  private:
    // On the heap, so that Tcl's pointer to it stays valid when the Timer moves.
    std::unique_ptr<State> state_;
};

} // namespace tk
