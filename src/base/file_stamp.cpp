/*
 * Takes a file's identity and version from a single stat call and compares two such stamps field
 * by field, the modification time to the nanosecond.
 */
#include "base/file_stamp.h"

#include <sys/stat.h>

namespace base {

std::optional<FileStamp> FileStamp::of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool FileStamp::operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
}

} // namespace base
