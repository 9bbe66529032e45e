/*
 * Passes selections from the calling thread to one writing thread through a single slot, pending_,
 * guarded by mutex_. submit() fills the slot and signals wake_; run() empties it, encodes and
 * writes outside the lock, then signals idle_, on which flush() and remove() wait. The last
 * failure stays in error_ until take_error() fetches it. The free functions handle the file
 * itself, and next_snapshot() spaces the snapshots.
 */
#include "journal/writer.h"
#include "base/diagnostics.h"

#include "base/atomic_file.h"
#include "base/diagnostics.h"
#include "base/error.h"
#include "base/file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace journal {

std::string read_journal(const std::string& path) {
    base::ReadOptions o;
    o.regular_only = true;
    // One byte past the limit, so a file of exactly max_journal_bytes passes and a longer one
    // shows in the size check below.
    o.max_bytes = max_journal_bytes + 1;
    try {
        std::string bytes = base::read_file(path, "cannot read", o);
        if (bytes.size() > max_journal_bytes)
            throw base::Error("cannot read", path,
                              "larger than " + std::to_string(max_journal_bytes >> 20) +
                                  " MiB, which no selection needs");
        return bytes;
    } catch (const base::Error& e) {
        throw Error(e);
    }
}

void replace_file(const std::string& path, const std::string& bytes) {
    base::replace_file(path, bytes, "cannot write the selection journal");
}

void move_aside(const std::string& path) {
    const std::string old = path + ".old";
    if (std::rename(path.c_str(), old.c_str()) != 0)
        throw Error("cannot move to " + old, path, std::strerror(errno));
}

void remove_file(const std::string& path) {
    if (std::remove(path.c_str()) != 0 && errno != ENOENT)
        throw Error("cannot remove", path, std::strerror(errno));
}

void remove_stale_temporaries(const std::string& path) {
    base::remove_stale_temp_files_of(path);
}

// With a pause of 50 ms and an interval of 500 ms, say, a change 100 ms after the last snapshot is
// due at 500 ms, and one at 480 ms is due at 530 ms.
std::chrono::steady_clock::time_point
next_snapshot(std::chrono::steady_clock::time_point now,
              std::optional<std::chrono::steady_clock::time_point> last) {
    auto at = now + gather_pause;
    if (last && *last + min_interval > at)
        at = *last + min_interval;
    return at;
}

Writer::Writer(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}

Writer::~Writer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Writer::submit(Selection s) {
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(s);
    }
    wake_.notify_all();
}

void Writer::flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return !pending_ && !busy_; });
}

void Writer::remove() {
    std::unique_lock lock(mutex_);
    pending_.reset();
    idle_.wait(lock, [&] { return !busy_; });
    // Still under mutex_, so run() cannot pick up a newly submitted selection and write the file
    // while it is being removed.
    remove_file(path_);
}

std::optional<std::string> Writer::take_error() {
    std::lock_guard lock(mutex_);
    return std::exchange(error_, std::nullopt);
}

unsigned long Writer::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void Writer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || pending_; });
        if (!pending_)
            return; // stopping with nothing left to write
        Selection s = std::move(*pending_);
        // Moving the value out leaves the optional engaged; without the reset the loop would write
        // again and flush() would never return.
        pending_.reset();
        busy_ = true;
        lock.unlock();
        std::optional<std::string> failed;
        try {
            replace_file(path_, encode(s));
        } catch (const std::exception& e) {
            failed = e.what();
            base::diagnose("The selection journal was not written", e.what());
        }
        lock.lock();
        busy_ = false;
        // A later success leaves an earlier error_ in place, so it can still be reported.
        if (failed)
            error_ = failed;
        else
            ++written_;
        idle_.notify_all();
    }
}

} // namespace journal
