// What tells one version of a photo file from another, for the cell cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cache {

// A file as it is now: its absolute path, size, modification time and inode. A file written
// anew (a new mtime) or replaced by another (a new inode) has another key, even at the same size.
struct FileKey {
    std::string path;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t inode = 0;
    bool operator==(const FileKey&) const = default;
};

// The key of the file at `path` (made absolute); nothing when it is not a regular file that can
// be looked at. `gone`, when given, is set when nothing is at `path` at all.
std::optional<FileKey> file_key(const std::string& path, bool* gone = nullptr);

// The absolute form of `path` that keys use.
std::string absolute_path(const std::string& path);

} // namespace cache
