#include "cache/CellCache.h"

#include "base/diagnostics.h"
#include "base/tuning.h"
#include "cache/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace cache {

namespace {

// Bumped when the table changes: a file of another version is emptied and made anew.
constexpr int64_t schema_version = 2;

// The entries, and apart from them when each was last used: SQLite writes a row whole, so a use
// recorded in the row of a cell would write its pictures again. `taken` is the capture time.
const char* const schema[] = {
    "CREATE TABLE cells(path TEXT PRIMARY KEY NOT NULL, size INTEGER NOT NULL, "
    "mtime_ns INTEGER NOT NULL, inode INTEGER NOT NULL, taken INTEGER, burst_hash INTEGER, "
    "sharpness REAL, strip BLOB, album BLOB)",
    "CREATE TABLE uses(path TEXT PRIMARY KEY NOT NULL, used INTEGER NOT NULL) WITHOUT ROWID",
    "CREATE INDEX uses_by_time ON uses(used)",
};

// Keeps what is given of an entry (?5 to ?9, each NULL when not given) for the version of the file
// in ?2 to ?4: what is not given stays when it was kept for that same version, and goes when not.
const char* const upsert_sql =
    "INSERT INTO cells(path, size, mtime_ns, inode, strip, album, burst_hash, sharpness, taken) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(path) DO UPDATE SET "
    "strip = CASE WHEN ?5 IS NOT NULL THEN ?5 WHEN SAME THEN strip END, "
    "album = CASE WHEN ?6 IS NOT NULL THEN ?6 WHEN SAME THEN album END, "
    "burst_hash = CASE WHEN ?7 IS NOT NULL THEN ?7 WHEN SAME THEN burst_hash END, "
    "sharpness = CASE WHEN ?8 IS NOT NULL THEN ?8 WHEN SAME THEN sharpness END, "
    "taken = CASE WHEN ?9 IS NOT NULL THEN ?9 WHEN SAME THEN taken END, "
    "size = ?2, mtime_ns = ?3, inode = ?4";
const char* const use_sql = "INSERT INTO uses(path, used) VALUES(?1, ?2) "
                            "ON CONFLICT(path) DO UPDATE SET used = max(used, excluded.used)";

// upsert_sql with SAME spelled out.
std::string upsert() {
    std::string sql = upsert_sql;
    const std::string same = "(size = ?2 AND mtime_ns = ?3 AND inode = ?4)";
    for (size_t at; (at = sql.find("SAME")) != std::string::npos;)
        sql.replace(at, 4, same);
    return sql;
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool damage(int code) {
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

int busy_ms() {
    return static_cast<int>(tuning::cell_cache_busy_timeout.count());
}

// Throws when the cache file, its log or its shared memory is there but is no regular file (a
// folder, a FIFO that would block a read, a link), and makes the folders it goes into.
void check_place(const std::string& file) {
    const std::filesystem::path parent = std::filesystem::path(file).parent_path();
    std::error_code ec;
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
        std::filesystem::create_directories(parent, ec);
        if (ec)
            throw base::Error("cannot make the folder", parent.string(), ec.message());
        std::filesystem::permissions(parent, std::filesystem::perms::owner_all, ec);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string name = file + suffix;
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0) {
            if (errno == ENOENT)
                continue;
            throw base::system_error("cannot look at", name, errno);
        }
        if (!S_ISREG(st.st_mode))
            throw base::Error("cannot use", name, "not a regular file");
    }
}

// Moves a damaged cache aside (its log and shared memory go), so that a fresh one can start.
bool move_aside(const std::string& file) {
    if (std::rename(file.c_str(), (file + ".damaged").c_str()) != 0)
        return false;
    std::remove((file + "-wal").c_str());
    std::remove((file + "-shm").c_str());
    return true;
}

// Lowers the calling thread to nice value `nice`, never raising it (see base/worker_pool.cpp).
void lower_priority(int nice) {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && now >= nice)
        return;
    ::setpriority(PRIO_PROCESS, tid, nice); // best effort
}

void rollback(sql::Database& db) {
    try {
        db.exec("ROLLBACK");
    } catch (const Error&) {
        // SQLite rolls back by itself after some failures (a full disk); nothing left to undo.
    }
}

} // namespace

struct CellCache::Op {
    enum class Kind { keep, touch, forget, prune };
    Op(Kind kind, FileKey key) : kind(kind), key(std::move(key)) {}
    Kind kind;
    FileKey key;  // only the path for touch, forget and prune
    Entry entry;  // keep: what is given
    int64_t used; // touch: when
    size_t bytes() const { return entry.strip.size() + entry.album.size(); }
};

struct CellCache::Reader {
    Reader(const std::string& file, unsigned generation)
        : generation(generation), db(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, busy_ms()),
          find(db, "SELECT size, mtime_ns, inode, burst_hash, sharpness, strip, album, taken "
                   "FROM cells WHERE path = ?1") {}
    unsigned generation;
    sql::Database db;
    sql::Statement find;
};

// The writer's statements, prepared once for the connection (a prepare costs more than a row).
struct CellCache::Prepared {
    explicit Prepared(sql::Database& db)
        : keep(db, upsert().c_str()), use(db, use_sql),
          drop_cell(db, "DELETE FROM cells WHERE path = ?1"),
          drop_use(db, "DELETE FROM uses WHERE path = ?1") {}
    sql::Statement keep, use, drop_cell, drop_use;
};

void CellCache::close_database() {
    prepared_.reset(); // its statements before their connection
    db_.reset();
}

CellCache::Prepared& CellCache::prepared() {
    if (!prepared_)
        prepared_ = std::make_unique<Prepared>(*db_);
    return *prepared_;
}

CellCache::CellCache(std::string file, uint64_t max_bytes)
    : file_(std::move(file)), max_bytes_(max_bytes), writer_([this] { run(); }) {}

CellCache::~CellCache() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    writer_.join();
}

bool CellCache::usable() const {
    std::lock_guard lock(mutex_);
    return state_ != State::off;
}

void CellCache::say(const std::string& line) {
    base::diagnose("cell cache", line);
}

void CellCache::go_off(const std::string& reason) {
    std::vector<std::unique_ptr<Reader>> readers;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::off)
            return;
        state_ = State::off;
        readers.swap(idle_readers_);
    }
    changed_.notify_all();
    say(reason + "; working without it");
}

void CellCache::failed(int code, const std::string& what, const std::string& message) {
    if (damage(code)) {
        {
            std::lock_guard lock(mutex_);
            damaged_ = true;
        }
        wake_.notify_all();
        return;
    }
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        bool said;
        {
            std::lock_guard lock(mutex_);
            said = std::exchange(said_busy_, true);
        }
        if (!said)
            say(message + " (held by another program; " + what + " skipped)");
        return;
    }
    if (what == "writing") {
        bool said;
        {
            std::lock_guard lock(mutex_);
            said = std::exchange(writes_off_, true);
        }
        if (!said)
            say(message + "; cells are no longer kept");
        return;
    }
    go_off(message);
}

void CellCache::enqueue(Op op) {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::off || writes_off_ ||
            queued_bytes_ + op.bytes() > tuning::cell_cache_queue_bytes)
            return;
        queued_bytes_ += op.bytes();
        queue_.push_back(std::move(op));
        ++queued_;
    }
    wake_.notify_all();
}

void CellCache::put(const FileKey& key, Entry entry) {
    // A picture that would take much of the bound would only push out everything else.
    for (auto* picture : {&entry.strip, &entry.album})
        if (picture->size() > max_bytes_ / 8)
            picture->clear();
    if (entry.strip.empty() && entry.album.empty() && !entry.burst_hash && !entry.sharpness &&
        !entry.capture_time)
        return;
    Op op(Op::Kind::keep, key);
    op.entry = std::move(entry);
    enqueue(std::move(op));
}

void CellCache::put(const FileKey& key, Cell cell, std::vector<unsigned char> picture) {
    Entry e;
    (cell == Cell::strip ? e.strip : e.album) = std::move(picture);
    put(key, std::move(e));
}

void CellCache::put_burst_hash(const FileKey& key, uint64_t hash) {
    Entry e;
    e.burst_hash = hash;
    put(key, std::move(e));
}

void CellCache::put_sharpness(const FileKey& key, double sharpness) {
    Entry e;
    e.sharpness = sharpness;
    put(key, std::move(e));
}

void CellCache::forget(const std::string& path) {
    enqueue(Op(Op::Kind::forget, FileKey{absolute_path(path)}));
}

void CellCache::forget_missing_in(const std::string& folder) {
    enqueue(Op(Op::Kind::prune, FileKey{absolute_path(folder)}));
}

void CellCache::flush() {
    std::unique_lock lock(mutex_);
    const uint64_t target = queued_;
    changed_.wait(lock, [&] { return written_ >= target; });
}

std::unique_ptr<CellCache::Reader> CellCache::take_reader() {
    unsigned generation;
    {
        std::lock_guard lock(mutex_);
        if (!idle_readers_.empty()) {
            auto r = std::move(idle_readers_.back());
            idle_readers_.pop_back();
            return r;
        }
        generation = generation_;
    }
    auto r = std::make_unique<Reader>(file_, generation);
    r->db.exec("PRAGMA query_only = 1");
    // Cells read through a mapping, not a read call for every page of their pictures.
    r->db.exec("PRAGMA mmap_size = 1073741824");
    return r;
}

void CellCache::give_back(std::unique_ptr<Reader> reader) {
    std::lock_guard lock(mutex_);
    if (state_ == State::open && reader->generation == generation_)
        idle_readers_.push_back(std::move(reader));
    else
        reader.reset(); // closing a connection takes no lock SQLite could wait on
}

std::optional<Entry> CellCache::find(const FileKey& key, unsigned want) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return state_ != State::opening; });
        if (state_ != State::open)
            return std::nullopt;
    }
    std::unique_ptr<Reader> reader;
    std::optional<Entry> found;
    try {
        reader = take_reader();
        sql::Statement& s = reader->find;
        s.bind(1, key.path);
        if (s.step() && s.integer(0) == key.size && s.integer(1) == key.mtime_ns &&
            static_cast<uint64_t>(s.integer(2)) == key.inode) {
            Entry e;
            if (want & want_figures) {
                if (!s.is_null(3))
                    e.burst_hash = std::bit_cast<uint64_t>(s.integer(3));
                if (!s.is_null(4))
                    e.sharpness = s.real(4);
                if (!s.is_null(7))
                    e.capture_time = s.integer(7);
            }
            if (want & want_strip)
                e.strip = s.blob(5);
            if (want & want_album)
                e.album = s.blob(6);
            found = std::move(e);
        }
        s.reset();
    } catch (const Error& e) {
        failed(e.code(), "reading", e.what());
        return std::nullopt; // the reader, if any, is closed: it may be in a bad state
    }
    give_back(std::move(reader));
    if (found) {
        Op touch(Op::Kind::touch, FileKey{key.path});
        touch.used = now_ms();
        enqueue(std::move(touch));
    }
    return found;
}

void CellCache::run() {
    lower_priority(tuning::cell_cache_writer_nice);
    open_file();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || damaged_ || !queue_.empty(); });
        if (damaged_) {
            lock.unlock();
            restart_after_damage();
            lock.lock();
            continue;
        }
        if (queue_.empty())
            break; // stop_, with nothing left to write
        if (!stop_)
            wake_.wait_for(lock, tuning::cell_cache_gather, [&] { return stop_; });
        std::vector<Op> batch;
        batch.swap(queue_);
        queued_bytes_ = 0;
        const bool writable = state_ == State::open && !writes_off_;
        lock.unlock();
        if (writable)
            write(batch);
        const size_t n = batch.size();
        batch.clear();
        lock.lock();
        written_ += n;
        changed_.notify_all();
    }
    lock.unlock();
    close_database();
}

void CellCache::open_file() {
    std::string reason;
    try {
        check_place(file_);
        try {
            open_database();
        } catch (const Error& e) {
            if (!damage(e.code()))
                throw;
            close_database();
            if (!move_aside(file_))
                throw;
            say(std::string(e.what()) + "; moved aside to \"" + file_ +
                ".damaged\", starting afresh");
            open_database();
        }
    } catch (const std::exception& e) {
        close_database();
        reason = e.what();
    }
    if (!reason.empty()) {
        go_off(reason);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::opening)
            state_ = State::open;
    }
    changed_.notify_all();
}

void CellCache::open_database() {
    close_database();
    auto db = std::make_unique<sql::Database>(
        file_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, busy_ms());
    if (db->read_only())
        throw Error("cannot write", file_, "read-only", SQLITE_READONLY);
    // Only a file without pages takes the vacuum mode; it lets a lowered bound shrink the file.
    if (db->integer("PRAGMA page_count") == 0)
        db->exec("PRAGMA auto_vacuum = INCREMENTAL");
    const std::string mode = db->text("PRAGMA journal_mode = WAL");
    if (mode != "wal")
        throw Error("cannot share", file_, "no WAL mode (\"" + mode + "\")", SQLITE_CANTOPEN);
    db->exec("PRAGMA synchronous = NORMAL");
    db->exec("PRAGMA journal_size_limit = 8388608");
    db_ = std::move(db);
    if (db_->integer("PRAGMA user_version") != schema_version)
        create_schema();
}

void CellCache::create_schema() {
    db_->exec("BEGIN IMMEDIATE");
    try {
        // Another window may have made it meanwhile.
        if (db_->integer("PRAGMA user_version") != schema_version) {
            db_->exec("DROP TABLE IF EXISTS cells");
            db_->exec("DROP TABLE IF EXISTS uses");
            for (const char* sql : schema)
                db_->exec(sql);
            db_->exec(("PRAGMA user_version = " + std::to_string(schema_version)).c_str());
        }
        db_->exec("COMMIT");
    } catch (...) {
        rollback(*db_);
        throw;
    }
}

void CellCache::restart_after_damage() {
    std::vector<std::unique_ptr<Reader>> readers;
    bool again;
    {
        std::lock_guard lock(mutex_);
        damaged_ = false;
        again = !restarted_ && state_ == State::open;
        restarted_ = true;
        ++generation_;
        readers.swap(idle_readers_);
        if (again)
            state_ = State::opening;
    }
    readers.clear();
    if (!again) {
        go_off("\"" + file_ + "\" is damaged");
        return;
    }
    close_database();
    if (!move_aside(file_)) {
        go_off("\"" + file_ + "\" is damaged and cannot be moved aside");
        return;
    }
    say("\"" + file_ + "\" is damaged; moved aside, starting afresh");
    open_file();
}

void CellCache::write(std::vector<Op>& batch) {
    // Pages take more than the pictures' bytes (page headers, partly filled pages): the room
    // made before each chunk counts this much more, so that the file stays within the bound.
    const auto pages_for = [](const Op& op) { return op.bytes() * 3 / 2 + 512; };
    try {
        db_->exec("BEGIN IMMEDIATE");
        try {
            // In chunks of at most an eighth of the bound, each after room was made for it.
            for (size_t first = 0; first < batch.size();) {
                uint64_t incoming = 0;
                size_t end = first;
                while (end < batch.size() &&
                       (end == first || incoming + pages_for(batch[end]) <= max_bytes_ / 8))
                    incoming += pages_for(batch[end++]);
                evict(incoming);
                for (; first < end; ++first)
                    apply(batch[first]);
            }
            db_->exec("COMMIT");
        } catch (...) {
            rollback(*db_);
            throw;
        }
        shrink_if_sparse();
    } catch (const Error& e) {
        failed(e.code(), "writing", e.what());
    }
}

void CellCache::apply(const Op& op) {
    switch (op.kind) {
    case Op::Kind::keep: {
        sql::Statement& s = prepared().keep;
        s.bind(1, op.key.path);
        s.bind(2, op.key.size);
        s.bind(3, op.key.mtime_ns);
        s.bind(4, std::bit_cast<int64_t>(op.key.inode));
        s.bind(5, op.entry.strip); // an empty one binds NULL: not given
        s.bind(6, op.entry.album);
        if (op.entry.burst_hash)
            s.bind(7, std::bit_cast<int64_t>(*op.entry.burst_hash));
        if (op.entry.sharpness)
            s.bind(8, *op.entry.sharpness);
        if (op.entry.capture_time)
            s.bind(9, *op.entry.capture_time);
        s.step();
        s.reset();
        record_use(op.key.path, now_ms());
        break;
    }
    case Op::Kind::touch:
        record_use(op.key.path, op.used);
        break;
    case Op::Kind::forget:
        drop(op.key.path);
        break;
    case Op::Kind::prune:
        prune_folder(op.key.path);
        break;
    }
}

void CellCache::prune_folder(const std::string& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return; // an unplugged disk or an unmounted share: its photos may come back
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    std::string end = prefix;
    end.back() = '/' + 1;
    std::vector<std::string> gone;
    {
        sql::Statement s(*db_, "SELECT path FROM cells WHERE path >= ?1 AND path < ?2");
        s.bind(1, prefix);
        s.bind(2, end);
        while (s.step()) {
            const auto bytes = s.blob(0);
            std::string path(bytes.begin(), bytes.end());
            if (path.find('/', prefix.size()) != std::string::npos)
                continue;
            bool missing = false;
            file_key(path, &missing);
            if (missing)
                gone.push_back(std::move(path));
        }
    }
    for (const std::string& path : gone)
        drop(path);
}

void CellCache::record_use(const std::string& path, int64_t when) {
    sql::Statement& s = prepared().use;
    s.bind(1, path);
    s.bind(2, when);
    s.step();
    s.reset();
}

void CellCache::drop(const std::string& path) {
    for (sql::Statement* s : {&prepared().drop_cell, &prepared().drop_use}) {
        s->bind(1, path);
        s->step();
        s->reset();
    }
}

void CellCache::evict(uint64_t incoming) {
    const auto used_bytes = [&] {
        const int64_t pages =
            db_->integer("PRAGMA page_count") - db_->integer("PRAGMA freelist_count");
        return static_cast<uint64_t>(std::max<int64_t>(pages, 0)) *
               static_cast<uint64_t>(db_->integer("PRAGMA page_size"));
    };
    uint64_t used = used_bytes();
    if (used + incoming <= max_bytes_)
        return;
    // Down to seven eighths of the bound, so that the next batches do not each evict again.
    const uint64_t room = max_bytes_ / 8 * 7;
    const uint64_t target = room > incoming ? room - incoming : 0;
    while (used > target) {
        const int64_t rows = db_->integer("SELECT count(*) FROM cells");
        if (rows == 0)
            break;
        const double share = static_cast<double>(used - target) / static_cast<double>(used);
        // An entry without a use recorded (another window's, half written) counts as oldest.
        sql::Statement oldest(*db_, "SELECT path FROM cells LEFT JOIN uses USING (path) "
                                    "ORDER BY ifnull(used, 0), path LIMIT ?1");
        oldest.bind(1, std::max<int64_t>(1, static_cast<int64_t>(share * rows) + 1));
        std::vector<std::string> paths;
        while (oldest.step()) {
            const auto bytes = oldest.blob(0);
            paths.emplace_back(bytes.begin(), bytes.end());
        }
        for (const auto& path : paths)
            drop(path);
        used = used_bytes();
    }
}

void CellCache::shrink_if_sparse() {
    const int64_t free_bytes =
        db_->integer("PRAGMA freelist_count") * db_->integer("PRAGMA page_size");
    if (static_cast<uint64_t>(free_bytes) > max_bytes_ / 8)
        db_->exec("PRAGMA incremental_vacuum");
}

std::string default_cache_file() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string h = home ? home : "";
        if (h.empty()) {
            if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
                h = pw->pw_dir;
        }
        if (h.empty())
            return {};
        base = h + "/.cache";
    }
    return base + "/picture-chooser/cells.sqlite";
}

} // namespace cache
