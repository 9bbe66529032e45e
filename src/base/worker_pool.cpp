#include "base/worker_pool.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace base {

namespace {

// Lowers the calling thread to nice value `nice`, never raising it: a thread inherits its
// starter's value, and a pool asked to yield must not overtake a starter that was already
// niced further (a root process can raise priorities).
void lower_priority(int nice) {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && now >= nice)
        return;
    // Best effort: a thread at the wrong priority still does its work.
    ::setpriority(PRIO_PROCESS, tid, nice);
}

} // namespace

WorkerPool::WorkerPool(unsigned max_threads, std::optional<int> nice)
    : max_threads_(std::max(1u, max_threads)), nice_(nice) {}

WorkerPool::~WorkerPool() {
    {
        std::deque<Task> dropped; // destroyed outside the lock: a task's captures may be large
        std::unique_lock lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        lock.unlock();
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void WorkerPool::drop_pending() {
    std::deque<Task> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
}

unsigned WorkerPool::threads() const {
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(threads_.size());
}

unsigned WorkerPool::idle_threads() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

void WorkerPool::enqueue(Task task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // A thread woken but not yet running still counts as idle and takes one task: a new thread
    // is needed only when more tasks wait than idle threads will take.
    if (queue_.size() <= idle_ || threads_.size() >= max_threads_) {
        lock.unlock();
        wake_.notify_one();
        return;
    }
    try {
        threads_.emplace_back([this] { work(); });
    } catch (...) {
        if (!threads_.empty())
            return; // the threads there are take it
        queue_.pop_back();
        throw;
    }
}

void WorkerPool::work() {
    if (nice_)
        lower_priority(*nice_);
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
        task();        // what the task throws goes into its future
        task = Task(); // frees what the task held before waiting for the next one
        lock.lock();
    }
}

} // namespace base
