// The refining passes of the imports running now. Emptying the strip stops them: the cells they
// would refine are gone, and their decoding would only take the CPU from the next import.
#pragma once

#include "imaging/thumbnail_refiner.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

class RefiningPasses {
  public:
    using Epoch = std::uint64_t;

    // Keeps a pass among the running ones while it lives.
    class Registration {
      public:
        Registration(RefiningPasses& passes, imaging::ThumbnailRefiner& refiner)
            : passes_(passes), refiner_(refiner) {}
        ~Registration() { passes_.remove(refiner_); }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

      private:
        RefiningPasses& passes_;
        imaging::ThumbnailRefiner& refiner_;
    };

    // Changes each time the strip is emptied. Read it once the pass's cells are all in the
    // strip (GUI thread), and give it to add().
    Epoch epoch() const {
        std::lock_guard lock(mutex_);
        return epoch_;
    }
    // The strip was emptied: stops every pass running now.
    void strip_emptied() {
        std::lock_guard lock(mutex_);
        ++epoch_;
        for (auto* r : running_)
            r->cancel();
    }
    // `refiner` runs until the strip is emptied; if it was emptied since `seen`, it is
    // cancelled at once.
    [[nodiscard]] Registration add(imaging::ThumbnailRefiner& refiner, Epoch seen) {
        std::lock_guard lock(mutex_);
        if (seen != epoch_)
            refiner.cancel();
        else
            running_.push_back(&refiner);
        return Registration(*this, refiner);
    }

  private:
    void remove(imaging::ThumbnailRefiner& refiner) {
        std::lock_guard lock(mutex_);
        running_.erase(std::remove(running_.begin(), running_.end(), &refiner), running_.end());
    }

    mutable std::mutex mutex_;
    Epoch epoch_ = 0;
    std::vector<imaging::ThumbnailRefiner*> running_;
};
