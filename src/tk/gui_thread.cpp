#include "tk/gui_thread.h"

#include <algorithm>

namespace tk {

struct GuiThread::Task {
    std::function<void()> fn;
    std::promise<void> done;
    bool posted = false;  // nobody waits: done is never looked at
    bool started = false; // guarded by State::mutex
    bool settled = false; // guarded by State::mutex
};

struct GuiThread::State {
    Tcl_ThreadId gui;
    std::mutex mutex;
    bool alive = true;
    std::vector<std::shared_ptr<Task>> pending;

    // Settles a task once; false when it was settled already.
    bool settle(const std::shared_ptr<Task>& t) {
        std::lock_guard lock(mutex);
        if (t->settled)
            return false;
        t->settled = true;
        pending.erase(std::remove(pending.begin(), pending.end(), t), pending.end());
        return true;
    }
};

namespace {

struct HandOverEvent {
    Tcl_Event header; // must come first: Tcl frees the event with ckfree
    std::shared_ptr<GuiThread::State>* state;
    std::shared_ptr<GuiThread::Task>* task;
};

int hand_over_proc(Tcl_Event* ev, int /*flags*/) {
    auto* e = reinterpret_cast<HandOverEvent*>(ev);
    std::shared_ptr<GuiThread::State> state = std::move(*e->state);
    std::shared_ptr<GuiThread::Task> task = std::move(*e->task);
    delete e->state;
    delete e->task;
    {
        std::lock_guard lock(state->mutex);
        if (!state->alive || task->settled)
            return 1;
        // From here on shutdown() leaves this task to finish: the waiting thread still owns what
        // the task refers to, so it must not be let go while the task runs (a dialog inside it
        // may run the event loop, and the window may close meanwhile).
        task->started = true;
    }
    if (task->posted) {
        try_call("a call handed to the window", task->fn);
        state->settle(task);
        return 1;
    }
    std::exception_ptr error;
    try {
        task->fn();
    } catch (...) {
        error = std::current_exception();
    }
    if (state->settle(task)) {
        if (error)
            task->done.set_exception(error);
        else
            task->done.set_value();
    }
    return 1;
}

} // namespace

GuiThread::GuiThread() : state_(std::make_shared<State>()) {
    state_->gui = Tcl_GetCurrentThread();
}

GuiThread::~GuiThread() {
    shutdown();
}

bool GuiThread::alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->alive;
}

void GuiThread::shutdown() {
    std::vector<std::shared_ptr<Task>> waiting;
    {
        std::lock_guard lock(state_->mutex);
        state_->alive = false;
        for (auto& t : state_->pending)
            if (!t->started && !t->settled) {
                t->settled = true;
                if (!t->posted)
                    waiting.push_back(t);
            }
        std::erase_if(state_->pending, [](const std::shared_ptr<Task>& t) { return t->settled; });
    }
    for (auto& t : waiting)
        t->done.set_exception(std::make_exception_ptr(Error("the main window is closed")));
}

void GuiThread::run_void(std::function<void()> fn) {
    if (Tcl_GetCurrentThread() == state_->gui) {
        // Already on the GUI thread: queuing would deadlock.
        if (!alive())
            throw Error("the main window is closed");
        fn();
        return;
    }
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    std::future<void> done = task->done.get_future();
    if (!queue(task))
        throw Error("the main window is closed");
    done.get();
}

bool GuiThread::post(std::function<void()> fn) {
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    task->posted = true;
    return queue(task);
}

bool GuiThread::queue(const std::shared_ptr<Task>& task) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->alive)
            return false;
        state_->pending.push_back(task);
    }
    auto* ev = reinterpret_cast<HandOverEvent*>(ckalloc(sizeof(HandOverEvent)));
    ev->header.proc = hand_over_proc;
    ev->header.nextPtr = nullptr;
    ev->state = new std::shared_ptr<State>(state_);
    ev->task = new std::shared_ptr<Task>(task);
    Tcl_ThreadQueueEvent(state_->gui, &ev->header, TCL_QUEUE_TAIL);
    // Without the alert the event waits for an unrelated wake-up of the loop.
    Tcl_ThreadAlert(state_->gui);
    return true;
}

} // namespace tk
