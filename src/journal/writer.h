// Writes the journal on a thread of its own, so that serialising and syncing a selection of
// thousands of photos never holds up the window.
#pragma once

#include "base/tuning.h"
#include "journal/selection.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace journal {

// The bytes of the journal at `path`. Only a regular file of at most max_journal_bytes is read:
// a FIFO, a device or an endless file put at its name is refused at once (journal::Error naming
// the file and the reason), never waited on or read without end.
std::string read_journal(const std::string& path);
constexpr std::size_t max_journal_bytes = tuning::journal_max_bytes;

// Replaces the file at `path` by `bytes` atomically (temporary file in the same folder, fsync,
// rename). Throws with the file and the system's reason.
void replace_file(const std::string& path, const std::string& bytes);
// Moves `path` to `path` + ".old", replacing an older one. Throws with the system's reason.
void move_aside(const std::string& path);
// Removes `path`; a file that is not there is no failure. Throws with the system's reason.
void remove_file(const std::string& path);
// Removes the temporary files that a writer of `path` left behind when its process was killed
// in the middle of a write (those of processes still running are left alone).
void remove_stale_temporaries(const std::string& path);

// The earliest moment for the next snapshot after a change at `now`, when the last one was
// taken at `last`: a short pause gathers a burst of changes, and snapshots stay at least
// `min_interval` apart, so a change is on its way to disk within `min_interval`.
std::chrono::steady_clock::time_point
next_snapshot(std::chrono::steady_clock::time_point now,
              std::optional<std::chrono::steady_clock::time_point> last);
constexpr std::chrono::milliseconds gather_pause = tuning::journal_gather_pause;
constexpr std::chrono::milliseconds min_interval = tuning::journal_min_interval;

class Writer {
  public:
    explicit Writer(std::string path);
    // Writes what is still waiting, then ends the thread.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    const std::string& path() const { return path_; }

    // Queues `s` to be written; a selection still waiting is replaced (only the latest counts).
    void submit(Selection s);
    // Returns once everything submitted so far is written (or failed).
    void flush();
    // Drops what is waiting, waits for a write in progress, and removes the file. Throws when
    // the file cannot be removed.
    void remove();
    // The reason of the last failed write since the last call, if any.
    std::optional<std::string> take_error();
    // Number of files written so far.
    unsigned long written() const;

  private:
    void run();

    const std::string path_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<Selection> pending_;
    bool busy_ = false;
    bool stop_ = false;
    unsigned long written_ = 0;
    std::optional<std::string> error_;
    std::thread thread_; // last: starts once the members above exist
};

} // namespace journal
