/*
 * Counts bytes in flight under one mutex: admit() blocks until a request fits, and the Ticket it
 * returns gives the bytes back on release, which wakes the waiters. This is bookkeeping only; no
 * picture memory is allocated here.
 */
#include "imaging/memory_budget.h"

#include "imaging/decode.h"

namespace imaging {

MemoryBudget::Ticket& MemoryBudget::Ticket::operator=(Ticket&& o) noexcept {
    if (this != &o) {
        // Gives back the bytes held so far, which would otherwise stay counted once budget_ is
        // overwritten.
        release();
        budget_ = o.budget_;
        bytes_ = o.bytes_;
        o.budget_ = nullptr;
    }
    return *this;
}

void MemoryBudget::Ticket::release() noexcept {
    if (budget_)
        budget_->give_back(bytes_);
    // Makes a second release, such as the destructor's after an explicit one, do nothing.
    budget_ = nullptr;
}

void MemoryBudget::check(size_t bytes, const std::string& what) const {
    if (bytes > limit_)
        throw Error(what + " needs " + std::to_string(bytes >> 20) +
                    " MB to decode, more than the " + std::to_string(limit_ >> 20) +
                    " MB that decoding may use");
}

MemoryBudget::Ticket MemoryBudget::admit(size_t bytes, const std::string& what) {
    // Must come before the wait: a request above the limit would not fit even at used_ == 0 and
    // would wait forever.
    check(bytes, what);
    std::unique_lock lock(mutex_);
    if (used_ + bytes > limit_) {
        ++waiting_;
        freed_.wait(lock, [&] { return used_ + bytes <= limit_; });
        --waiting_;
    }
    used_ += bytes;
    return Ticket(this, bytes);
}

size_t MemoryBudget::in_flight() const {
    std::lock_guard lock(mutex_);
    return used_;
}

size_t MemoryBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void MemoryBudget::give_back(size_t bytes) noexcept {
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
    }
    // Waiters want different sizes, so all of them recheck; a single one woken might still not fit
    // while a smaller one would.
    freed_.notify_all();
}

MemoryBudget& decode_budget() {
    static MemoryBudget budget(size_t{1} << 30);
    return budget;
}

} // namespace imaging
