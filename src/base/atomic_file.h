// Replacing a file so that readers see either the old or the new content, never a partial one.
#pragma once

#include "base/file.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace base {

struct ReplaceOptions {
    // The temporary's name is <temp_prefix><pid>.<16 hex digits>.tmp in the target's folder;
    // an empty prefix means "." + the target's file name + ".". Give a short prefix where the
    // target's own name may be near the file system's length limit.
    std::string temp_prefix = {};
    // A symbolic link at the target is followed, so the file it points to is replaced and the
    // link kept (as writing in place would). Otherwise the link itself is replaced.
    bool follow_links = false;
    // fsync before the rename, so a crash leaves the old or the new file, never an empty one.
    bool sync = true;
};

// A hidden temporary file beside `target`, created (empty) at construction and renamed over
// the target by commit(); removed on destruction unless committed. If the target is an existing
// regular file the temporary takes its permission bits (and owner, where the process may), so
// replacing it keeps them. Write through write() or file(), or let another writer open
// temp_path() (the descriptor stays open, so commit() still syncs what that writer wrote).
// Every failure throws base::Error(action, target, reason).
class AtomicFile {
  public:
    AtomicFile(const std::string& target, const std::string& action, ReplaceOptions o = {});
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // The path of the temporary; valid until commit() or destruction.
    const std::string& temp_path() const { return temp_; }
    const std::string& target() const { return target_; }
    File& file() { return file_; }
    void write(std::string_view bytes) { file_.write_all(bytes, action_); }
    // fsync (unless ReplaceOptions::sync is off), close, rename over the target.
    void commit();
    // fsync now, whatever wrote the temporary (this object or another opening of its path), so
    // that commit() has little left to wait for. Throws Error.
    void sync() { file_.sync(action_); }

  private:
    std::string target_; // as given, for messages
    std::string real_;   // where the rename goes (the end of the links when followed)
    std::string action_;
    std::string temp_;
    bool sync_;
    bool committed_ = false;
    File file_;
};

// Replaces `target` by `bytes` through an AtomicFile.
void replace_file(const std::string& target, std::string_view bytes, const std::string& action,
                  ReplaceOptions o = {});

// A new temporary's file name: <prefix><pid>.<16 random hex digits>.tmp.
std::string temp_file_name(const std::string& prefix);

// The id of the process that made the temporary called `name` (a file name, no folder) with
// `prefix`, or nothing if `name` is not such a temporary: for removing the leftovers of a
// process that was killed while writing.
std::optional<pid_t> temp_file_owner(const std::string& name, const std::string& prefix);

// Removes from `folder` the temporaries made with `prefix` by processes that no longer run
// (killed while writing, so nothing else ever removes them). Files of a running process, and
// anything that is not a regular file, stay. Best effort: failures are ignored. Returns how many
// were removed.
int remove_stale_temp_files(const std::string& folder, const std::string& prefix);
// The same for the temporaries of `target` made with the default prefix.
int remove_stale_temp_files_of(const std::string& target);

} // namespace base
