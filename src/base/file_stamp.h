// One version of a file: device, inode, size and modification time. A picture decoded from a
// file earlier is shown only while the file still has the stamp it had then.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <time.h>

namespace base {

struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    // The stamp of `path` now (following links); nothing when it cannot be looked at.
    static std::optional<FileStamp> of(const std::string& path);
    bool operator==(const FileStamp& o) const;
};

} // namespace base
