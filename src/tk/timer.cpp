/*
 * Wraps Tcl's one-shot timer handlers, with a non-null token as the sign that one is pending. Both
 * firing and cancelling clear the token and empty the stored callback, so no State keeps a
 * finished callback's captures.
 */
#include "tk/timer.h"

#include "tk/interp.h"

#include <tcl.h>

#include <algorithm>
#include <utility>

namespace tk {

struct Timer::State {
    Tcl_TimerToken token = nullptr;
    std::function<void()> fn;

    static void fire(ClientData data) {
        auto* s = static_cast<State*>(data);
        // Cleared before the callback runs, so pending() is false inside it and a start() there
        // finds no spent handler to delete.
        s->token = nullptr;
        // Moved out first: the callback may start the timer anew.
        std::function<void()> fn = std::move(s->fn);
        s->fn = nullptr;
        // The callback may destroy the Timer and s with it, so only the local fn is used from
        // here.
        try_call("a timer's callback", fn);
    }
};

Timer::Timer() : state_(std::make_unique<State>()) {}

Timer::~Timer() {
    cancel();
}

Timer::Timer(Timer&& o) noexcept : state_(std::move(o.state_)) {}

Timer& Timer::operator=(Timer&& o) noexcept {
    if (this != &o) {
        cancel();
        std::swap(state_, o.state_);
    }
    return *this;
}

void Timer::start(std::chrono::milliseconds delay, std::function<void()> fn) {
    cancel();
    if (!state_)
        state_ = std::make_unique<State>(); // moved from
    state_->fn = std::move(fn);
    state_->token = Tcl_CreateTimerHandler(static_cast<int>(std::max<long long>(0, delay.count())),
                                           &State::fire, state_.get());
}

void Timer::cancel() {
    if (state_ && state_->token) {
        Tcl_DeleteTimerHandler(state_->token);
        state_->token = nullptr;
        state_->fn = nullptr;
    }
}

bool Timer::pending() const {
    return state_ && state_->token;
}

} // namespace tk
