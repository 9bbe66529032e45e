// Faults of a cache file's place for the tests of the cell cache: a tmpfs of a given size or
// read-only, and another process holding a write transaction on an SQLite file.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

// A tmpfs mounted for one test (root only), unmounted after it.
class Mount {
  public:
    Mount(const std::filesystem::path& at, const std::string& options) : at_(at) {
        std::filesystem::create_directories(at);
        ok_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~Mount() {
        if (ok_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool ok() const { return ok_; }
    bool read_only() {
        return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    std::filesystem::path at_;
    bool ok_ = false;
};

// Another process that holds a write transaction on `file` until it is let go.
class LockHolder {
  public:
    // `wal`: the file is in WAL mode (as the cache makes it); else in SQLite's default mode,
    // where the other process's lock keeps out readers too.
    LockHolder(const std::string& file, bool wal) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            sqlite3* db = nullptr;
            sqlite3_open(file.c_str(), &db);
            // In the default mode an exclusive lock keeps readers out as well.
            const char* sql = wal ? "BEGIN EXCLUSIVE; UPDATE cells SET size = size"
                                  : "CREATE TABLE other(x); BEGIN EXCLUSIVE; "
                                    "INSERT INTO other VALUES (1)";
            const char ok =
                sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 'y' : 'n';
            if (::write(ready[1], &ok, 1) != 1)
                ::_exit(1);
            char c;
            while (::read(release[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char c = 0;
        ok_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() {
        ::close(release_);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    bool ok() const { return ok_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool ok_ = false;
};

} // namespace testing_support
