// Worker threads that run the tasks given to them in the order given, each task's result (or
// exception) handed back through a future. Every thread of the program that decodes or encodes
// photos runs in one of these; the owner decides what a task does and when to give more.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace base {

class WorkerPool {
  public:
    // Threads are started as tasks arrive, one whenever a task would otherwise wait for a free
    // thread, up to `max_threads` (at least one), and end with the pool. With `nice`, each
    // thread runs at that nice value (per thread on Linux), but never above the priority of
    // the thread that started it: workers that must yield to the window's thread.
    explicit WorkerPool(unsigned max_threads, std::optional<int> nice = std::nullopt);
    // Drops the tasks not started (their futures report a broken promise) and waits for the
    // running ones.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `task` behind those given before. Its future holds what it returns or throws.
    // Safe from any thread, also from a task. Throws (std::system_error) only when not even one
    // thread could be started; the task is then not queued.
    template <class F> std::future<std::invoke_result_t<F&>> submit(F task) {
        using Result = std::invoke_result_t<F&>;
        std::promise<Result> promise;
        auto result = promise.get_future();
        // The promise travels with the task, so that what the task holds goes once it has run
        // (a packaged_task would keep it as long as its future), and a task dropped unrun
        // breaks its promise.
        enqueue(Task([promise = std::move(promise), task = std::move(task)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    task();
                    promise.set_value();
                } else {
                    promise.set_value(task());
                }
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        }));
        return result;
    }

    // Drops the tasks not started yet; their futures report a broken promise. Running tasks
    // go on. Safe from any thread.
    void drop_pending();

    // Threads started so far.
    unsigned threads() const;
    // Threads waiting for a task.
    unsigned idle_threads() const;

  private:
    using Task =
        std::packaged_task<void()>; // a callable that may be moved only, unlike std::function

    void enqueue(Task task);
    void work();

    const unsigned max_threads_;
    const std::optional<int> nice_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    unsigned idle_ = 0; // threads waiting for a task
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace base
