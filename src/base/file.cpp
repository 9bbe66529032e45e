/*
 * Owns a file descriptor and turns failed system calls into exceptions that name the action and
 * the path. An fd_ of -1 means nothing is owned; moving from a File or closing it leaves that
 * value behind, so the destructor has nothing to close. The whole-file helpers build on the class:
 * both readers go through read_whole(), which sizes its buffer from the file's status and grows it
 * until the end or the byte limit.
 */
#include "base/file.h"

#include "base/diagnostics.h"
#include "base/error.h"
#include "base/tuning.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace base {

File::File(const std::string& path, int flags, const std::string& action, mode_t mode)
    : fd_(retry_interrupted([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); })),
      path_(path) {
    if (fd_ < 0)
        throw system_error(action, path, errno);
}

File::~File() {
    // Never retried: see retry_interrupted.
    if (fd_ >= 0 && ::close(fd_) != 0)
        diagnose("cannot close \"" + path_ + "\"", system_reason(errno));
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    // Self-assignment would otherwise move the descriptor into `old` and close it. `old` closes
    // the previous descriptor when this block ends.
    if (this != &other) {
        File old(std::move(*this));
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

struct stat File::status(const std::string& action) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw system_error(action, path_, errno);
    return st;
}

std::size_t File::read_up_to(void* dst, std::size_t n, const std::string& action) {
    auto* p = static_cast<char*>(dst);
    std::size_t got = 0;
    // One read() may return less than asked, as a pipe does, so only 0 counts as the end. Asking
    // for 10 and getting 4, 4, 0 returns 8.
    while (got < n) {
        const ssize_t k = retry_interrupted([&] { return ::read(fd_, p + got, n - got); });
        if (k < 0)
            throw system_error(action, path_, errno);
        if (k == 0)
            break;
        got += static_cast<std::size_t>(k);
    }
    return got;
}

void File::write_all(std::string_view bytes, const std::string& action) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t k = retry_interrupted(
            [&] { return ::write(fd_, bytes.data() + done, bytes.size() - done); });
        if (k < 0)
            throw system_error(action, path_, errno);
        done += static_cast<std::size_t>(k);
    }
}

void File::sync(const std::string& action) {
    if (::fsync(fd_) != 0)
        throw system_error(action, path_, errno);
}

// fd_ is cleared even when closing fails, so the destructor cannot close a number that may by then
// belong to another file. A second call closes -1 and throws.
void File::close(const std::string& action) {
    // Never retried: see retry_interrupted.
    int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0)
        throw system_error(action, path_, errno);
}

RegularFile open_regular(const std::string& path, const std::string& action) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang. Checking the open
    // descriptor, not the path, ties the type to the file that will be read.
    File f(path, O_RDONLY | O_NONBLOCK, action);
    const struct stat st = f.status(action);
    if (S_ISDIR(st.st_mode))
        throw Error(action, path, "is a folder, not a file");
    if (!S_ISREG(st.st_mode))
        throw Error(action, path, "not a regular file");
    return {std::move(f), st};
}

namespace {

template <class Buffer>
void read_whole(const std::string& path, Buffer& out, const std::string& action, ReadOptions o) {
    out.clear();
    File f;
    struct stat st {};
    if (o.regular_only) {
        auto opened = open_regular(path, action);
        f = std::move(opened.file);
        st = opened.status;
    } else {
        f = File(path, O_RDONLY, action);
        st = f.status(action);
    }
    // The size is only a hint (the file may grow, a device has none): one byte more than it
    // lets the end be seen without growing the buffer.
    std::size_t size =
        st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : tuning::read_growth;
    out.resize(std::min(size, o.max_bytes));
    std::size_t got = 0;
    try {
        for (;;) {
            got += f.read_up_to(out.data() + got, out.size() - got, action);
            // A 100-byte file gets a 101-byte buffer; 100 bytes read leaves it short, which proves
            // the end. A full buffer may hide more, so it grows, at least doubling unless
            // max_bytes stops it. Longer files are cut there without an error.
            if (got < out.size() || got == o.max_bytes)
                break;
            out.resize(
                std::min(o.max_bytes, out.size() + std::max(out.size(), tuning::read_growth)));
        }
    } catch (...) {
        out.clear();
        throw;
    }
    out.resize(got);
}

} // namespace

std::string read_file(const std::string& path, const std::string& action, ReadOptions o) {
    std::string out;
    read_whole(path, out, action, o);
    return out;
}

void read_file_into(const std::string& path, std::vector<unsigned char>& out,
                    const std::string& action, ReadOptions o) {
    read_whole(path, out, action, o);
}

void write_file(const std::string& path, std::string_view bytes, const std::string& action) {
    File f(path, O_WRONLY | O_CREAT | O_TRUNC, action);
    f.write_all(bytes, action);
    // Closing explicitly lets a failure reach the caller; the destructor would only log it.
    f.close(action);
}

} // namespace base
