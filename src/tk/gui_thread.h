// Hands work from other threads to the thread that runs the Tk event loop, and waits for it.
//
// Tk may be used only from the thread that created the interpreter. A worker calls run(fn):
// fn runs on the GUI thread inside the event loop, in the order the calls were made, and run()
// returns its result or rethrows its exception. Once shutdown() has been called (the main
// window is gone) every waiting and every later run() fails at once with tk::Error, so no
// worker is left waiting for an event loop that no longer runs.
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
    // Fails every pending and later hand-over; called when the main window is destroyed.
    void shutdown();
    bool alive() const;

    struct Task;
    struct State;

  private:
    void run_void(std::function<void()> fn);
    std::shared_ptr<State> state_;
};

} // namespace tk
