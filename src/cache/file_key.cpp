/*
 * Turns a path into the cache's key for one version of a photo, normalizing the path as text and
 * filling the rest from a single stat.
 */
#include "cache/file_key.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace cache {

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

std::optional<FileKey> file_key(const std::string& path, bool* gone) {
    if (gone)
        *gone = false;
    FileKey key;
    key.path = absolute_path(path);
    struct stat st {};
    if (::stat(key.path.c_str(), &st) != 0) {
        // Other errors, such as a denied permission, leave `gone` false, so prune_folder() keeps
        // the entry.
        if (gone)
            *gone = errno == ENOENT || errno == ENOTDIR;
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    key.size = static_cast<int64_t>(st.st_size);
    key.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    key.inode = static_cast<uint64_t>(st.st_ino);
    return key;
}

} // namespace cache
