// The threads of the window's background jobs: imports, restores and the decoding of cells that
// wait for their thumbnails. Each job gets a thread of its own and hands its results to the GUI
// thread; the threads are joined together once the window is gone.
#pragma once

#include "tk/gui_thread.h"

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class BackgroundJobs {
  public:
    explicit BackgroundJobs(tk::GuiThread& gui) : gui_(gui) {}
    ~BackgroundJobs() { join(); }
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // Runs `job` on a thread of its own; what it throws ends it, written to standard error
    // while the window is there. False if no thread could start.
    bool start(std::function<void()> job);
    // Waits for every job started so far. Only once the window is gone: a running job waits
    // for the GUI thread.
    void join();
    // Runs the event loop until every job started so far has ended (GUI thread).
    void join_while_pumping();

  private:
    void run(const std::function<void()>& job);

    tk::GuiThread& gui_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    int running_ = 0; // guarded by mutex_
};
