// Which running program owns a working folder's journal: the one holding an flock on the lock
// file beside it. The kernel lets go of the lock when its holder dies, however it dies.
#pragma once

#include "base/file.h"

#include <optional>
#include <string>

namespace journal {

class Lock {
  public:
    // Takes the lock of the journal at `journal_path` (the file journal_path + ".lock"), or
    // nothing when another process holds it. Throws base::Error when the lock file cannot be
    // made or is not a regular file.
    static std::optional<Lock> try_take(const std::string& journal_path);

    // Removes the lock file and lets go of the lock.
    ~Lock();
    Lock(Lock&& other) noexcept = default;
    // Lets go of the lock held before, as the destructor does.
    Lock& operator=(Lock&& other) noexcept;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    void let_go() noexcept;
    explicit Lock(base::File f) : file_(std::move(f)) {}
    base::File file_;
};

} // namespace journal
