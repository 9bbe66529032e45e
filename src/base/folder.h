// A folder opened once, whose entries are then looked at, read, written and removed by name from
// its descriptor: a symbolic link at an entry's name is never followed, so nothing is ever written
// through a link into a folder elsewhere, and the folder renamed or swapped for a link after it
// was opened changes nothing.
#pragma once

#include "base/file.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace base {

class Folder {
  public:
    // Opens the folder `path` (links on the way to it are followed: it is the folder the user
    // chose). Throws Error(action, path, reason).
    Folder(const std::string& path, const std::string& action);
    // Opens the entry `name` of `parent` as a folder without following a link; with `create`, a
    // missing one is made first (mode 0777 less the umask). A link or anything but a folder at
    // the name throws Error(action, its path, reason) and is left as it is.
    static Folder open_in(const Folder& parent, const std::string& name, const std::string& action,
                          bool create = false);

    Folder(Folder&&) noexcept = default;
    Folder& operator=(Folder&&) noexcept = default;

    const std::string& path() const { return dir_.path(); }
    int fd() const { return dir_.get(); }
    // The entry's path, for messages.
    std::string path_of(const std::string& name) const;

    // The entry's own status (a link is not followed); nothing when there is no such entry.
    // Throws Error for any other failure.
    std::optional<struct stat> entry(const std::string& name, const std::string& action) const;

    // The bytes of the regular file `name`; nothing when there is no such entry. Never read
    // through a link, never waits for a FIFO's writer: a link, a folder or anything but a regular
    // file throws Error(action, path, reason), as does a file over `max_bytes` (File too large).
    std::optional<std::string> read(const std::string& name, const std::string& action,
                                    std::size_t max_bytes) const;

    // Throws Error(action, path, reason) unless this process's user may write into the folder
    // and, when the entry is there, the entry itself (its mode, an ACL, the immutable or
    // append-only flag, a read-only mount all say no). A rename would replace a file its owner
    // made read-only, so callers that replace or remove one ask first. A link at the name throws.
    void check_writable(const std::string& name, const std::string& action) const;

    // Replaces (or creates) the regular file `name` by `bytes`: a temporary made in this folder
    // (named <temp_prefix><pid>.<16 hex digits>.tmp, as AtomicFile names its temporaries, so
    // remove_stale_temp_files knows it), given the old file's permission bits, synced when
    // `sync`, renamed over the name. A link or anything but a regular file at the name throws
    // Error(action, path, reason) and is left as it is. With `times` (access, modification, as
    // futimens takes them) the new file gets them. Returns the new file's status.
    struct stat replace(const std::string& name, std::string_view bytes, const std::string& action,
                        const std::string& temp_prefix, bool sync = true,
                        const struct timespec* times = nullptr) const;

    // Appends `bytes` to the regular file `name`, made when missing (mode 0666 less the umask).
    // A link or anything but a regular file at the name throws Error(action, path, reason) and is
    // never written through or waited on.
    void append(const std::string& name, std::string_view bytes, const std::string& action) const;

    // Creates the file `name` holding `bytes` only when nothing has that name (not even a
    // dangling link); false when the name is taken. Synced when `sync`. Throws Error otherwise.
    bool create(const std::string& name, std::string_view bytes, const std::string& action,
                bool sync = true) const;

    // Removes the regular file `name`; false when there is none. A link or anything else at the
    // name throws Error(action, path, reason) and stays.
    bool remove(const std::string& name, const std::string& action) const;

    // The reason given for a symbolic link at an entry's name.
    static constexpr const char* link_reason = "is a symbolic link, which is not followed";

  private:
    explicit Folder(File dir) : dir_(std::move(dir)) {}
    // Throws unless the entry, when there, is a regular file.
    std::optional<struct stat> regular_entry(const std::string& name,
                                             const std::string& action) const;

    File dir_;
};

} // namespace base
