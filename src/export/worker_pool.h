// A few worker threads that run tasks in the order given and hand each result back through a
// future, so that the caller can collect them in that same order whatever order they finish in.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace exporting {

template <class Result> class WorkerPool {
  public:
    using Task = std::packaged_task<Result()>;

    // Threads are started as tasks arrive, up to `max_threads` (at least one).
    explicit WorkerPool(unsigned max_threads) : max_threads_(std::max(1u, max_threads)) {}

    // Drops the tasks not yet started (their futures report a broken promise) and waits for
    // the running ones.
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        for (auto& t : threads_)
            t.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::future<Result> submit(Task task) {
        std::future<Result> result = task.get_future();
        bool more_threads;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
            more_threads = idle_ == 0 && threads_.size() < max_threads_;
        }
        if (more_threads)
            threads_.emplace_back([this] { work(); });
        else
            wake_.notify_one();
        return result;
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (stopping_)
                return;
            Task task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();        // an exception is stored in the task's future
            task = Task(); // frees what the task held before waiting for the next one
            lock.lock();
        }
    }

    const unsigned max_threads_;
    std::vector<std::thread> threads_; // touched only by the thread that submits
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    unsigned idle_ = 0;
    bool stopping_ = false;
};

} // namespace exporting
