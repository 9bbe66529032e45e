/*
 * Wraps a SQLite connection and its prepared statements, turning failures to open, prepare, bind
 * or step into an Error with SQLite's message and primary result code, by which the cache tells
 * damage and locks from the rest. A run binds its parameters, steps until false, reads columns
 * only while a row is current, then resets before binding again.
 */
#include "cache/sqlite.h"

#include <sqlite3.h>

namespace cache::sql {

Database::Database(const std::string& file, int flags, int busy_timeout_ms) : file_(file) {
    const int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle, which holds the message and must be closed
        // here, since the destructor does not run when a constructor throws.
        const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw Error("cannot open", file, reason, rc & 0xff);
    }
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_timeout(db_, busy_timeout_ms);
}

Database::~Database() {
    sqlite3_close_v2(db_);
}

void Database::check(int rc, const char* action) const {
    // The low byte is the primary code: 517 (SQLITE_BUSY_SNAPSHOT) & 0xff gives 5, SQLITE_BUSY,
    // which callers compare with.
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw Error(action, file_, sqlite3_errmsg(db_), rc & 0xff);
}

void Database::exec(const char* sql) {
    check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), "cannot use");
}

int64_t Database::integer(const char* sql) {
    Statement s(*this, sql);
    return s.step() ? s.integer(0) : 0;
}

std::string Database::text(const char* sql) {
    Statement s(*this, sql);
    if (!s.step() || s.is_null(0))
        return {};
    const auto blob = s.blob(0);
    return std::string(blob.begin(), blob.end());
}

bool Database::read_only() const {
    return sqlite3_db_readonly(db_, "main") == 1;
}

Statement::Statement(Database& db, const char* sql) : db_(db) {
    db_.check(sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr), "cannot use");
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::bind(int i, int64_t value) {
    db_.check(sqlite3_bind_int64(stmt_, i, value), "cannot bind");
}

void Statement::bind(int i, double value) {
    db_.check(sqlite3_bind_double(stmt_, i, value), "cannot bind");
}

void Statement::bind(int i, const std::string& text) {
    db_.check(
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT),
        "cannot bind");
}

void Statement::bind(int i, const std::vector<unsigned char>& blob) {
    // NULL is what the cache's upsert reads as "not given", so the picture already kept for that
    // version stays.
    if (blob.empty())
        return bind_null(i);
    db_.check(sqlite3_bind_blob64(stmt_, i, blob.data(), blob.size(), SQLITE_TRANSIENT),
              "cannot bind");
}

void Statement::bind_null(int i) {
    db_.check(sqlite3_bind_null(stmt_, i), "cannot bind");
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Reset with no bindings left, so that it can run again after the error.
    const char* action = sqlite3_stmt_readonly(stmt_) ? "cannot read" : "cannot write";
    // Copied before the reset, as later calls on the connection may replace the message.
    const std::string reason = sqlite3_errmsg(db_.handle());
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    throw Error(action, db_.file(), reason, rc & 0xff);
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // A reset alone keeps the bindings: an entry without a burst hash would then store the
    // previous entry's.
    sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::vector<unsigned char> Statement::blob(int column) const {
    // SQLite owns these bytes only until the next step or reset, hence the copy; NULL and
    // zero-length values both come back empty.
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    return data ? std::vector<unsigned char>(data, data + n) : std::vector<unsigned char>{};
}

} // namespace cache::sql
