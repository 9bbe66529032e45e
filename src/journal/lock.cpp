#include "journal/lock.h"

#include "base/error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace journal {

namespace {

const char* const action = "cannot lock the selection journal";

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::optional<Lock> Lock::try_take(const std::string& journal_path) {
    const std::string path = journal_path + ".lock";
    for (;;) {
        // No link followed and no wait on a FIFO: whatever stands at that name, only a regular
        // file is locked.
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == ELOOP || errno == EISDIR) // a link or a folder
                throw base::Error(action, path, "not a regular file");
            throw base::system_error(action, path, errno);
        }
        base::File f(fd, path);
        const struct stat st = f.status(action);
        if (!S_ISREG(st.st_mode))
            throw base::Error(action, path, "not a regular file");
        if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return std::nullopt;
            throw base::system_error(action, path, errno);
        }
        // The owner before us may have removed the file between our open and our lock: a lock
        // on a file no longer at that name keeps nobody out, so take the one there now.
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && same_file(now, st))
            return Lock(std::move(f));
    }
}

Lock::~Lock() {
    let_go();
}

Lock& Lock::operator=(Lock&& other) noexcept {
    if (this != &other) {
        let_go();
        file_ = std::move(other.file_);
    }
    return *this;
}

void Lock::let_go() noexcept {
    // Removed while still locked, so no other process can hold a lock on this file and think
    // it owns the journal (see try_take); closing the file then lets go of the lock.
    if (file_.is_open())
        ::unlink(file_.path().c_str());
    file_ = base::File();
}

} // namespace journal
