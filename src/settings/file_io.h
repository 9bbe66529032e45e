// Whole-file reading and atomic whole-file replacement.
#pragma once

#include <string>
#include <string_view>

namespace settings {

// The bytes of the regular file `f`. Throws settings::Error naming `f` with the system's reason,
// also for a folder, a FIFO or a device, without waiting on them.
std::string read_bytes(const std::string& f);

// Replaces `f` by `bytes` atomically: the bytes go to a temporary file beside `f`, which is
// then renamed over it, so readers see either the old or the new file, never a partial one.
// A symbolic link at `f` is followed, so the file it points to is replaced and the link kept.
// An existing file keeps its permission bits. On failure the temporary file is removed, the
// old file is left as it was and settings::Error naming `f` is thrown.
void write_atomic(const std::string& f, std::string_view bytes);

// Removes what write_atomic left beside `f` in processes that were killed while writing.
void remove_stale_temporaries(const std::string& f);

} // namespace settings
