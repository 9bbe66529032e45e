#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using base::WorkerPool;
using namespace std::chrono_literals;

namespace {

// A task that holds its thread until the test opens the gate.
struct Gate {
    std::promise<void> open_;
    std::shared_future<void> opened = open_.get_future().share();
    void open() { open_.set_value(); }
    auto task() {
        return [opened = opened] {
            opened.wait_for(10s); // bounded, so that a failed check cannot hang the pool's end
            return -1;
        };
    }
};

// Waits for `f`, throwing (which fails the test) instead of hanging when it does not come.
template <class Future> void await(Future&& f) {
    if (f.wait_for(10s) != std::future_status::ready)
        throw std::runtime_error("a task did not end within 10 s");
}

template <class T> T within(std::future<T>& f) {
    await(f);
    return f.get();
}
template <class T> T within(std::future<T>&& f) {
    return within(f);
}

bool ready(const std::future<int>& f) {
    return f.wait_for(0s) == std::future_status::ready;
}

// What get() of a dropped task's future throws.
std::error_code error_of(std::future<int>& f) {
    try {
        f.get();
    } catch (const std::future_error& e) {
        return e.code();
    }
    return {};
}

int nice_of_this_thread() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

} // namespace

TEST(WorkerPool, EachFutureHoldsItsOwnTasksResultOrException) {
    WorkerPool pool(4);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 40; ++i)
        results.push_back(pool.submit([i] {
            // Uneven lengths, so that later tasks often finish before earlier ones.
            std::this_thread::sleep_for(std::chrono::microseconds((i % 5) * 300));
            if (i % 7 == 3)
                throw std::runtime_error("task " + std::to_string(i) + " failed");
            return i * i;
        }));
    for (int i = 0; i < 40; ++i) {
        if (i % 7 == 3) {
            try {
                within(results[static_cast<size_t>(i)]);
                ADD_FAILURE() << "task " << i << " should have thrown";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "task " + std::to_string(i) + " failed");
            }
        } else {
            EXPECT_EQ(within(results[static_cast<size_t>(i)]), i * i);
        }
    }
}

TEST(WorkerPool, OneThreadRunsTheTasksInTheOrderGiven) {
    WorkerPool pool(1);
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::future<void>> done;
    for (int i = 0; i < 50; ++i)
        done.push_back(pool.submit([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
        }));
    for (auto& d : done)
        within(d);
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(order, expected);
}

TEST(WorkerPool, ThreadsStartAsTasksWouldWaitUpToTheCap) {
    Gate gate;
    WorkerPool pool(3);
    EXPECT_EQ(pool.threads(), 0u); // none before the first task
    std::vector<std::future<int>> held;
    held.push_back(pool.submit(gate.task()));
    EXPECT_EQ(pool.threads(), 1u);
    for (int i = 0; i < 5; ++i)
        held.push_back(pool.submit(gate.task()));
    EXPECT_EQ(pool.threads(), 3u); // the others wait for a thread
    gate.open();
    for (auto& f : held)
        EXPECT_EQ(within(f), -1);
    EXPECT_EQ(pool.threads(), 3u);

    WorkerPool at_least_one(0);
    EXPECT_EQ(within(at_least_one.submit([] { return 7; })), 7);
}

TEST(WorkerPool, AnIdleThreadTakesTheNextTaskInsteadOfANewOne) {
    WorkerPool pool(4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(within(pool.submit([i] { return i; })), i);
        // The thread is back waiting once the pool counts it idle (a task's result is out
        // a moment before).
        for (int tries = 0; pool.idle_threads() == 0 && tries < 10'000; ++tries)
            std::this_thread::sleep_for(1ms); // the pace of the polling
        ASSERT_EQ(pool.idle_threads(), 1u);
    }
    EXPECT_EQ(pool.threads(), 1u);
}

TEST(WorkerPool, DropPendingDropsOnlyTasksNotStarted) {
    Gate gate;
    std::promise<void> started;
    WorkerPool pool(1);
    auto running = pool.submit([&, opened = gate.opened] {
        started.set_value();
        opened.wait_for(10s); // bounded, so that a failed check cannot hang the pool's end
        return 1;
    });
    await(started.get_future());
    std::vector<std::future<int>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(pool.submit([] { return 2; }));
    pool.drop_pending();
    for (auto& f : waiting) {
        ASSERT_TRUE(ready(f)); // dropped at once, not when the running task ends
        EXPECT_EQ(error_of(f), std::future_errc::broken_promise);
    }
    gate.open();
    EXPECT_EQ(within(running), 1);
    EXPECT_EQ(within(pool.submit([] { return 3; })), 3); // the pool goes on
}

TEST(WorkerPool, DestructionDropsTasksNotStartedAndWaitsForTheRunningOne) {
    Gate gate;
    std::promise<void> started, dropped;
    std::future<int> running, waiting;
    std::thread opener;
    {
        WorkerPool pool(1);
        running = pool.submit([&, opened = gate.opened] {
            started.set_value();
            opened.wait_for(10s); // bounded, so that a failed check cannot hang the pool's end
            return 1;
        });
        await(started.get_future());
        // The queued task's captures end when it is dropped: only then is the gate opened, so
        // the running task is still running while the destructor drops the queue.
        std::shared_ptr<void> token(nullptr, [&](void*) { dropped.set_value(); });
        waiting = pool.submit([token] { return 2; });
        token.reset();
        opener = std::thread([&] {
            // Bounded: a destructor that waited for the running task first would hang here.
            dropped.get_future().wait_for(10s);
            gate.open();
        });
    }
    opener.join();
    EXPECT_EQ(within(running), 1); // finished before the destructor returned
    EXPECT_EQ(error_of(waiting), std::future_errc::broken_promise);
}

TEST(WorkerPool, ThreadsRunAtTheNiceValueAskedButNeverAboveTheirStarter) {
    const int start = nice_of_this_thread();
    for (const int asked : {std::min(19, start + 3), start - 1}) {
        SCOPED_TRACE("asked nice " + std::to_string(asked) + ", starter at " +
                     std::to_string(start));
        WorkerPool pool(1, asked);
        EXPECT_EQ(within(pool.submit(nice_of_this_thread)), std::max(asked, start));
    }
    WorkerPool unchanged(1);
    EXPECT_EQ(within(unchanged.submit(nice_of_this_thread)), start);
}
