// The list of copies an export wrote into one album folder, kept in the folder itself, so that
// a later export replaces its own earlier copies and nothing else: a file of the user's that
// happens to have a copy's name is never written over.
#pragma once

#include "base/folder.h"

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace exporting {

class CopyManifest {
  public:
    // The file in each album folder that lists the copies.
    static constexpr const char* file_name = ".exported-copies";

    // What identifies the version of a file that an export wrote.
    struct Stamp {
        off_t size = 0;
        std::timespec mtime{};
        bool operator==(const Stamp& o) const {
            return size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
                   mtime.tv_nsec == o.mtime.tv_nsec;
        }
    };

    // Reads the list of the album folder `folder`, if there is one. Lines that cannot be
    // understood are passed over: that only means fewer files are replaced. A list that exists
    // but cannot be read (a link, a folder, a FIFO, unreadable, too long, NUL bytes) throws
    // Error: copies it names would pass for the user's files and stay for good.
    explicit CopyManifest(base::Folder folder);

    // The action of the Error for a list that cannot be read.
    static constexpr const char* read_action = "cannot read the list of album copies";

    const base::Folder& folder() const { return folder_; }

    // Whether the file `name` in the folder is a copy that an export wrote and nobody changed
    // since: a regular file, not a link, of the size and modification time listed, or of those
    // announced for a copy that was being written when an export stopped.
    bool ours(const std::string& name) const;

    // The names listed, in name order (whether or not they are ours still).
    std::vector<std::string> names() const;

    // Announces on disk that `name` is about to be written with `expected` size and time, before
    // a byte of it is: an export that stops before confirm() leaves no copy the list does not
    // know. Throws Error.
    void begin(const std::string& name, const Stamp& expected);
    // Records `name`, just written, with the stamp it has on disk. Throws Error.
    void confirm(const std::string& name, const Stamp& written);

    // Writes the list anew (through a temporary and a rename) holding exactly the listed copies
    // that are there and ours now, each with its stamp, so that it never grows with copies long
    // gone. Left as it is when that is what it holds. Throws Error.
    void rewrite();

    // The stamp of a regular file (links not followed), or nothing.
    static bool stamp_of(const struct stat& st, Stamp& out);

  private:
    struct Entry {
        bool confirmed = false;
        Stamp stamp;                  // confirmed: the copy as it was written
        std::vector<Stamp> announced; // copies begun and not confirmed
    };
    void append(const std::string& line);
    // The stamp `name` has now, when it is a regular file.
    bool current(const std::string& name, Stamp& out) const;

    base::Folder folder_;
    std::map<std::string, Entry> listed_;
    std::vector<std::string> lines_; // the list's lines as read or written, comments left out
    bool exists_ = false;
};

} // namespace exporting
