// Imports run one after another: each takes a turn when it starts, and hands its photos to the
// strip only once every import started before it has ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

class ImportTurns {
  public:
    using Turn = std::uint64_t;

    // The next turn, in the order of the calls.
    Turn take() {
        std::lock_guard lock(mutex_);
        return next_++;
    }
    // Waits until every turn taken before `t` was ended.
    void wait(Turn t) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return serving_ == t; });
    }
    // Ends `t`, whether it waited or not (an import that never got going ends its turn too).
    // Ending it again does nothing.
    void end(Turn t) {
        {
            std::lock_guard lock(mutex_);
            if (t < serving_)
                return;
            ended_.insert(t);
            while (ended_.erase(serving_))
                ++serving_;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Turn next_ = 0;
    Turn serving_ = 0;
    std::set<Turn> ended_; // ended out of order, waiting for the turns before them
};
