// A thin RAII layer over the SQLite C library: a connection and its prepared statements, with
// failures thrown as cache::Error carrying SQLite's own message and result code.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace cache {

// A failed SQLite call: what() reads "<action> "<file>": <SQLite's message>"; code() is the
// primary result code (SQLITE_BUSY, SQLITE_FULL, SQLITE_NOTADB, ...).
class Error : public base::Error {
  public:
    Error(const std::string& action, const std::string& file, const std::string& reason, int code)
        : base::Error(action, file, reason), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

namespace sql {

class Database {
  public:
    // Opens `file` with the sqlite3_open_v2 `flags`, waiting at most `busy_timeout_ms` for a
    // lock another connection holds before a call fails with SQLITE_BUSY.
    Database(const std::string& file, int flags, int busy_timeout_ms);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs statements that return no rows.
    void exec(const char* sql);
    // The first column of the first row of `sql` (a pragma or a count), 0 when there is none.
    int64_t integer(const char* sql);
    // The same as text.
    std::string text(const char* sql);
    bool read_only() const;

    sqlite3* handle() const { return db_; }
    const std::string& file() const { return file_; }
    // Throws the error of the last call on this connection, if `rc` is one.
    void check(int rc, const char* action) const;

  private:
    sqlite3* db_ = nullptr;
    std::string file_;
};

class Statement {
  public:
    Statement(Database& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds parameter `i` (from 1).
    void bind(int i, int64_t value);
    void bind(int i, double value);
    void bind(int i, const std::string& text);
    void bind(int i, const std::vector<unsigned char>& blob); // an empty one binds NULL
    void bind_null(int i);
    // Steps once: true while it yields a row. A failure throws and leaves it reset, without
    // bindings.
    bool step();
    // Ready to run again, with the bindings cleared.
    void reset();

    bool is_null(int column) const;
    int64_t integer(int column) const;
    double real(int column) const;
    std::vector<unsigned char> blob(int column) const;

  private:
    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace sql
} // namespace cache
