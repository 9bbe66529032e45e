// Memory admission for decodes: every decode asks for the memory it will hold while it runs
// before it takes it, so that the import's decoders, the viewer's and the export's copies
// together never hold more than the budget in flight, whatever sizes the pictures have.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace imaging {

class MemoryBudget {
  public:
    explicit MemoryBudget(size_t limit_bytes) : limit_(limit_bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Holds its bytes until destroyed (or moved from).
    class Ticket {
      public:
        Ticket() = default;
        Ticket(Ticket&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_) { o.budget_ = nullptr; }
        Ticket& operator=(Ticket&& o) noexcept;
        ~Ticket() { release(); }
        void release() noexcept;

      private:
        friend class MemoryBudget;
        Ticket(MemoryBudget* b, size_t n) : budget_(b), bytes_(n) {}
        MemoryBudget* budget_ = nullptr;
        size_t bytes_ = 0;
    };

    // Waits until `bytes` fit beside what is in flight, then holds them. Throws Error, naming
    // `what` and the sizes, when `bytes` alone exceed the budget: such a picture is never
    // decoded.
    Ticket admit(size_t bytes, const std::string& what);
    // Throws the Error admit() throws for `bytes` alone, holding nothing: a decode that holds
    // less than the full picture refuses what the full decode refuses.
    void check(size_t bytes, const std::string& what) const;

    size_t limit() const { return limit_; }
    size_t in_flight() const;
    // How many admit() calls wait for memory to be given back right now.
    size_t waiting() const;

  private:
    void give_back(size_t bytes) noexcept;

    const size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    size_t used_ = 0;
    size_t waiting_ = 0;
};

// The budget every decode of this process shares: 1 GiB.
MemoryBudget& decode_budget();

} // namespace imaging
