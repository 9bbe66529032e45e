// The one way back to the thread that runs the Tk event loop: from a worker, or later from
// that thread itself.
//
// Tk may be used only from the thread that created the interpreter. post(fn) queues fn and
// returns at once; run(fn) waits for it and returns its result or rethrows its exception.
// Either way fn runs on the GUI thread inside the event loop, in the order the calls were made,
// as soon as the loop serves its events (no timer, no poll). Once shutdown() has been called
// (the main window is gone, or the owner of what fn refers to) a posted fn that has not
// started is dropped and never runs, and every waiting and every later run() fails at once with
// tk::Error, so no worker is left waiting for an event loop that no longer runs.
#pragma once

#include "tk/interp.h"

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace tk {

class GuiThread {
  public:
    // Must be constructed on the GUI thread.
    GuiThread();
    ~GuiThread();
    GuiThread(const GuiThread&) = delete;
    GuiThread& operator=(const GuiThread&) = delete;

    template <class F> auto run(F&& fn) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            run_void(std::function<void()>(std::forward<F>(fn)));
        } else {
            std::optional<R> out;
            run_void([&] { out.emplace(fn()); });
            return std::move(*out);
        }
    }
    // Queues `fn` for the GUI thread and returns; also from the GUI thread, where it runs after
    // the events already queued. An exception out of fn is written to standard error (there is
    // no caller to hand it to). False, with fn dropped, once shut down.
    bool post(std::function<void()> fn);
    // Fails every pending and later hand-over and drops every posted call not started; called when
    // the main window is destroyed.
    void shutdown();
    bool alive() const;

    struct Task;
    struct State;

  private:
    void run_void(std::function<void()> fn);
    bool queue(const std::shared_ptr<Task>& task);
    std::shared_ptr<State> state_;
};

} // namespace tk
