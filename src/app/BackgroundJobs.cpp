#include "app/BackgroundJobs.h"

#include "base/diagnostics.h"

#include <system_error>
#include <tcl.h>

bool BackgroundJobs::start(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    try {
        threads_.emplace_back([this, job = std::move(job)] {
            run(job);
            {
                std::lock_guard done(mutex_);
                --running_;
            }
            gui_.post([] {}); // wakes join_while_pumping() to look again
        });
    } catch (const std::system_error& e) {
        // No thread, no import; the window goes on as it was.
        base::diagnose("cannot start the photo import", e.what());
        return false;
    }
    // Counted once the thread exists (its own decrement waits for this lock).
    ++running_;
    return true;
}

void BackgroundJobs::run(const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& e) {
        // The import ends here; what it did so far stays. After the window closed this is the
        // expected way out, not worth a word.
        if (gui_.alive())
            base::diagnose("photo import ended", e.what());
    }
}

void BackgroundJobs::join() {
    std::vector<std::thread> running;
    {
        std::lock_guard lock(mutex_);
        running.swap(threads_);
    }
    for (auto& t : running)
        if (t.joinable())
            t.join();
}

void BackgroundJobs::join_while_pumping() {
    // Waits for events as the main loop does; each job that ends posts to the GUI thread,
    // which ends the wait. Once the window is gone nothing is posted, and the jobs end at once.
    std::unique_lock lock(mutex_);
    while (running_ > 0) {
        lock.unlock();
        if (!gui_.alive()) {
            join();
            return;
        }
        Tcl_DoOneEvent(0);
        lock.lock();
    }
}
