// Files as the program uses them: opened, read or written whole, and closed within one call.
#pragma once

#include <cerrno>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace base {

// Calls `call` (a system call that returns -1 and sets errno on failure) again for as long as
// it fails with EINTR, a signal having come in while it waited, and returns what it returned
// last. Not for close(2): Linux frees the descriptor even when close fails with EINTR, so a
// second close could close a descriptor another thread has just been given.
template <class F> auto retry_interrupted(F call) -> decltype(call()) {
    for (;;) {
        const auto r = call();
        if (r != -1 || errno != EINTR)
            return r;
    }
}

// One open file descriptor and the path it was opened by (for messages). Move-only; the
// descriptor is closed on destruction, and a failing close there is written to standard error.
// Call close() where a late write error matters: it throws.
class File {
  public:
    File() = default;
    // open(2) with `flags` (O_CLOEXEC is added). Throws system_error(action, path).
    File(const std::string& path, int flags, const std::string& action, mode_t mode = 0666);
    // Takes over an open descriptor; `path` is the name messages give it.
    File(int fd, std::string path) noexcept : fd_(fd), path_(std::move(path)) {}
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    int get() const { return fd_; }
    const std::string& path() const { return path_; }
    bool is_open() const { return fd_ >= 0; }

    struct stat status(const std::string& action) const;
    // Reads until `n` bytes or the end of the file; returns the count (less than `n` only at
    // the end). Retries interrupted reads.
    std::size_t read_up_to(void* dst, std::size_t n, const std::string& action);
    // Writes all of `bytes`, retrying short and interrupted writes.
    void write_all(std::string_view bytes, const std::string& action);
    // fsync(2): the bytes are on the disk once this returns.
    void sync(const std::string& action);
    // Closes now, so that a delayed write error is reported. The File is closed afterwards
    // either way.
    void close(const std::string& action);

  private:
    int fd_ = -1;
    std::string path_;
};

// A file opened for reading that was checked to be a regular file.
struct RegularFile {
    File file;
    struct stat status; // as fstat(2) gave it after the open
};
// Opens `path` for reading without waiting (opening a FIFO for reading would otherwise wait for
// a writer forever) and checks on the descriptor itself that it is a regular file, so that a
// file swapped for a FIFO or a folder after a check by name is never read. Throws Error with
// `action` and `path`: the system's reason, "is a folder, not a file" or "not a regular file".
RegularFile open_regular(const std::string& path, const std::string& action);

struct ReadOptions {
    // Refuse folders, FIFOs and devices (with "is a folder, not a file" / "not a regular file"),
    // and never wait for a writer on opening.
    bool regular_only = false;
    // Read at most this many bytes: the head of the file.
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

// The bytes of `path` (all of them, or its first max_bytes). Every failure throws an Error
// with `action` and `path`.
std::string read_file(const std::string& path, const std::string& action, ReadOptions o = {});
// As read_file, into `out`, whose capacity is reused: callers that read many large files keep
// one buffer. On failure `out` is left empty.
void read_file_into(const std::string& path, std::vector<unsigned char>& out,
                    const std::string& action, ReadOptions o = {});

// Creates or truncates `path` and writes `bytes` into it in place. Prefer replace_file
// (atomic_file.h) for anything a reader must never see half-written.
void write_file(const std::string& path, std::string_view bytes, const std::string& action);

} // namespace base
