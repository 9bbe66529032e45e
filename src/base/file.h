// Files as the program uses them: opened, read or written whole, and closed within one call.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace base {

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
