// The per-user cache of exact cells: one SQLite file (WAL mode, so several windows share it)
// that keeps, for each photo file as it is now, the compact pictures of its photo-strip and album
// cells and the figures computed from it (a burst hash, a sharpness figure). The cache is never
// needed: a cache that cannot be opened, is damaged, locked beyond a short wait, read-only or on
// a full disk leaves every call a miss or a no-op, with one line on standard error.
#pragma once

#include "cache/file_key.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cache {

namespace sql {
class Database;
}

enum class Cell { strip, album };

// What the cache keeps of one version of a file; an empty picture or an empty figure was not
// kept.
struct Entry {
    std::vector<unsigned char> strip;
    std::vector<unsigned char> album;
    std::optional<uint64_t> burst_hash;
    std::optional<double> sharpness;
    // When the photo was taken (milliseconds on the camera's clock), kept with the figures.
    std::optional<int64_t> capture_time;
};

// The parts of an entry that find() reads (the pictures are the large part).
enum Want : unsigned {
    want_strip = 1,
    want_album = 2,
    want_figures = 4,
    want_all = want_strip | want_album | want_figures,
};

class CellCache {
  public:
    static constexpr uint64_t default_max_bytes = uint64_t{1} << 30;

    // Opens (or creates) the cache `file`, which holds at most about `max_bytes`, on a thread of
    // its own; the least recently used entries go first when it would grow beyond that. Never
    // throws for a fault of the file: the cache then works as one that holds nothing.
    explicit CellCache(std::string file, uint64_t max_bytes = default_max_bytes);
    // Writes what is queued (waiting at most the busy timeout for a lock) and closes.
    ~CellCache();
    CellCache(const CellCache&) = delete;
    CellCache& operator=(const CellCache&) = delete;

    // What is kept for `key`, the parts `want` asks for; nothing when no entry is kept for that
    // version of the file. Safe from any thread; meant for the decoding workers, since it may
    // wait for the file to be opened and for a lock (at most the busy timeout). An entry found
    // counts as used.
    std::optional<Entry> find(const FileKey& key, unsigned want = want_all);

    // Keep what `entry` holds (its empty parts are not given) for `key`, in the background,
    // beside what is kept for the same version of the file; what was kept for another version
    // is dropped. One put of a cell and its figures writes the entry once.
    void put(const FileKey& key, Entry entry);
    // The same for one part.
    void put(const FileKey& key, Cell cell, std::vector<unsigned char> picture);
    void put_burst_hash(const FileKey& key, uint64_t hash);
    void put_sharpness(const FileKey& key, double sharpness);
    // Drops the entry of `path` (a file found gone), in the background.
    void forget(const std::string& path);
    // Drops, in the background, the entries of files directly in `folder` that are gone.
    void forget_missing_in(const std::string& folder);

    // Waits until everything asked before was written or dropped.
    void flush();

    // False once the cache works without its file (it could not be opened, or failed since).
    bool usable() const;
    const std::string& file() const { return file_; }

  private:
    struct Op;
    struct Reader;
    struct Prepared;
    enum class State { opening, open, off };

    void enqueue(Op op);
    void run();
    void open_file();
    void open_database();
    void create_schema();
    void write(std::vector<Op>& batch);
    void apply(const Op& op);
    void evict(uint64_t incoming);
    void prune_folder(const std::string& folder);
    // Records a use of `path`'s entry at `when` (ms since 1970) / drops the entry; writer only.
    void record_use(const std::string& path, int64_t when);
    void drop(const std::string& path);
    void shrink_if_sparse();
    // A damaged file is moved aside and the cache starts afresh, once a run.
    void restart_after_damage();
    std::unique_ptr<Reader> take_reader();
    void give_back(std::unique_ptr<Reader> reader);
    // After a failure of SQLite's (code `code`): damage marks the file for moving aside, the
    // rest is reported once; `what` says which work failed.
    void failed(int code, const std::string& what, const std::string& message);
    void go_off(const std::string& reason);
    void say(const std::string& line);

    const std::string file_;
    const uint64_t max_bytes_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;    // the writer: work queued, stop, damage
    std::condition_variable changed_; // the callers: opened, batch written
    State state_ = State::opening;
    bool stop_ = false;
    bool damaged_ = false;   // a reader found the file damaged
    bool restarted_ = false; // the cache started afresh once already
    bool writes_off_ = false;
    bool said_busy_ = false;
    unsigned generation_ = 0; // readers of an older file are closed, not reused
    std::vector<Op> queue_;
    size_t queued_bytes_ = 0;
    uint64_t queued_ = 0;  // operations queued so far
    uint64_t written_ = 0; // of them, written or dropped
    std::vector<std::unique_ptr<Reader>> idle_readers_;

    // The writer's own, used on its thread only.
    std::unique_ptr<sql::Database> db_;
    std::unique_ptr<Prepared> prepared_; // made on first use after db_ opened
    void close_database();
    Prepared& prepared();

    std::thread writer_; // last: it uses the members above
};

// $XDG_CACHE_HOME/picture-chooser/cells.sqlite, or ~/.cache/picture-chooser/cells.sqlite; empty
// when there is no home to put it in.
std::string default_cache_file();

} // namespace cache
