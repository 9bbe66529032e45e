// The list of copies an export wrote into one album folder, kept in the folder itself, so that
// a later export replaces its own earlier copies and nothing else: a file of the user's that
// happens to have a copy's name is never written over.
#pragma once

#include <ctime>
#include <map>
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

    // Reads the list of `folder`, if there is one. Lines that cannot be understood are passed
    // over (they stay in the file, which is only ever appended to): that only means fewer files
    // are replaced. A list that exists but cannot be read throws Error (files::list_lines):
    // copies it names would pass for the user's files and stay for good.
    explicit CopyManifest(std::string folder);

    // The action of the Error for a list that cannot be read.
    static constexpr const char* read_action = "cannot read the list of album copies";

    // Whether the file `name` in the folder is a copy that an export wrote and nobody changed
    // since (a regular file, not a link, of the size and modification time listed).
    bool ours(const std::string& name) const;

    // The names listed, in name order (whether or not they are ours still).
    std::vector<std::string> names() const;

    // Adds the file `name`, just written, to the list on disk and in memory. Throws Error.
    void add(const std::string& name);

    // The stamp of a regular file (links not followed), or nothing.
    static bool stamp_of(const std::string& path, Stamp& out);

  private:
    std::string folder_;
    std::map<std::string, Stamp> listed_;
};

} // namespace exporting
