#include "settings/file_io.h"

#include "settings/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace settings {

namespace {

std::string reason(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

// Owns one open file descriptor.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now so that a late write error (reported by close on some file systems) is seen.
    int close() {
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

  private:
    int fd_;
};

// Removes the temporary file unless the rename has consumed it.
class TempFile {
  public:
    explicit TempFile(fs::path p) : path_(std::move(p)) {}
    ~TempFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const fs::path& path() const { return path_; }
    void release() { path_.clear(); }

  private:
    fs::path path_;
};

// Where a write to `f` really lands: the end of its chain of symbolic links, if any, so that
// replacing the file keeps the link (as writing in place would).
fs::path follow_links(const fs::path& f) {
    fs::path p = f;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec)))
            return p;
        fs::path target = fs::read_symlink(p, ec);
        if (ec)
            return p;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p; // a loop: let the rename report it
}

void write_all(int fd, std::string_view bytes, const std::string& f) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error(f, reason("cannot write", errno));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace

std::string read_bytes(const std::string& f) {
    Fd fd(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw Error(f, reason("cannot open for reading", errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error(f, reason("cannot read", errno));
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

void write_atomic(const std::string& f, std::string_view bytes) {
    const fs::path target = follow_links(f);
    fs::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    if (target.filename().empty())
        throw Error(f, "cannot write: not a file name");

    std::random_device rd;
    std::mt19937_64 gen(rd());
    int fd_raw = -1;
    fs::path tmp;
    for (int attempt = 0; attempt < 100 && fd_raw < 0; ++attempt) {
        char tag[17];
        std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(gen()));
        tmp = dir / ("." + target.filename().string() + "." + tag + ".tmp");
        // 0666 lets the umask decide, as creating the file directly would.
        fd_raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_raw < 0 && errno != EEXIST)
            throw Error(f, reason("cannot create", errno));
    }
    if (fd_raw < 0)
        throw Error(f, reason("cannot create", EEXIST));
    Fd fd(fd_raw);
    TempFile guard(tmp);

    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Keep the owner where we may (only a privileged process can); failure is harmless.
        if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
        }
        // Rewriting must not widen or narrow who may read the settings.
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0)
            throw Error(f, reason("cannot set permissions", errno));
    }

    write_all(fd.get(), bytes, f);
    if (::fsync(fd.get()) != 0)
        throw Error(f, reason("cannot write", errno));
    if (fd.close() != 0)
        throw Error(f, reason("cannot write", errno));
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        throw Error(f, reason("cannot replace", errno));
    guard.release();
}

} // namespace settings
