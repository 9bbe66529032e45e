// The album-folder copies: a JPEG of each exported photo in <base>/<album component>/<name>.
#pragma once

#include "base/folder.h"
#include "base/tuning.h"
#include "base/worker_pool.h"
#include "export/copy_manifest.h"
#include "export/workbook.h"

#include <ctime>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace exporting {

// Copies are decoded and re-encoded on worker threads, a few photos ahead; everything the user
// or the file system can see (the choice of name, the folder, the file, the diagnostic lines)
// happens on the calling thread in album order, exactly as if the copies were made one by one.
//
// Nothing is written through a symbolic link: the album folders are made and opened as real
// folders inside `base` (by descriptor, links not followed), and every copy and list is written
// relative to its folder's descriptor. An album folder or list that is a link is left alone,
// the album gets no copies, and the link is named in the report's links.
class AlbumCopies {
  public:
    // `base` is the folder that receives the album folders. The exported photos are identified
    // up front (device and inode, so links and other spellings of a path count too), because no
    // copy may be written over any of them. `threads` 0 means one per CPU the process may use (at
    // most max_threads).
    // With `originals` each copy is the photo file's own bytes, else a JPEG of its pixels.
    AlbumCopies(std::string base, const std::vector<std::string>& sources,
                std::ostream& diagnostics, Report& report, bool originals = false,
                unsigned threads = 0);

    // Reads the list of copies (CopyManifest) of each album's folder that exists, so that a
    // list that cannot be read stops the export before anything is written: its copies would
    // pass for the user's files, and stale ones would never be removed. Throws Error.
    void read_lists(const std::vector<std::string>& albums);

    // Makes the folder of each album before any copy is written, so that an export that cannot
    // make one fails before it wrote anything. Throws Error. Folders it made that are still
    // empty when it is destroyed (an export cancelled or failed before their copies) are
    // removed again.
    void make_folders(const std::vector<std::string>& albums);
    ~AlbumCopies();
    AlbumCopies(const AlbumCopies&) = delete;
    AlbumCopies& operator=(const AlbumCopies&) = delete;

    // Queues the copy of `photo` (whose content is `bytes`) for `album`, with the copy of its
    // raw file `raw` (content `raw_bytes`) when it has one: the two always share their base name
    // in the album folder. Once enough copies are queued, writes the oldest one first, so it may
    // throw that copy's Error.
    void add(const std::string& album, const std::string& photo, std::string bytes,
             const std::string& raw = {}, std::string raw_bytes = {});
    // Queues a copy of `file` that is its own `bytes` as they are (a raw file alone), under its
    // own name, as add() queues a JPEG copy.
    void add_as_is(const std::string& album, const std::string& file, std::string bytes);

    // Writes every queued copy, in the order added. On the first failure the copies after it
    // are dropped and its Error is thrown; a later call then does nothing.
    void finish();

    // The paths of the copies written so far.
    const std::set<std::string>& written() const { return written_; }

    // After a finished export: in the folders of every album of the selection (also those
    // without photos now), removes each copy an earlier export wrote that is neither written
    // now nor in `kept` (paths) nor one of the exported photos, because its photo has left the
    // album: only files the folder's list has as ours and unchanged since, never another file.
    // Names them in the report's removed_copies; a copy that cannot be removed stays and is
    // named in its stale_copies. Then each list is written anew with exactly the copies there.
    void remove_stale(const std::set<std::string>& kept);

    // The start of the names of the temporaries copies are written to, short so that a copy
    // whose name is near the length limit still gets one.
    static constexpr const char* temp_prefix = ".copy-";

    // Threads used when the caller leaves the choice to us.
    static constexpr unsigned max_threads = tuning::copy_threads_max;

  private:
    // A file to write, once made, with the access and modification times it gets.
    struct Made {
        std::vector<unsigned char> bytes;
        std::timespec times[2]{};
    };
    struct Pending {
        std::string album;
        std::string photo;
        std::future<Made> copy;
        std::string raw; // empty: none
        std::future<Made> raw_copy;
    };
    // An album folder of the selection: its list, or nothing when it is not to be written to
    // (a link, or not there and not needed).
    struct AlbumFolder {
        std::optional<CopyManifest> list;
        bool skipped = false; // a link in the folder's or the list's place
    };

    // Writes the oldest queued copy: picks its name (with its raw's), writes the files. An
    // existing file is replaced only when an earlier export wrote it there and it is unchanged
    // since (the folder's CopyManifest says so), and neither this export wrote it nor is it one
    // of the exported photos; otherwise the copy takes the first free name "stem (2).ext",
    // "stem (3).ext", ... for both files of a pair.
    void write_oldest();
    // Writes `made` as `name` into the list's folder, announced before and confirmed after.
    void write_one(CopyManifest& list, const std::string& name, Made made);
    bool taken(CopyManifest& list, const std::string& name);
    // The folder of `album` as read_lists or make_folders found it; opens it (making it with
    // `make`) when neither has yet.
    AlbumFolder& folder(const std::string& album, bool make);
    void link_found(const std::string& path);
    // The access and modification times `path` had when the export began, the time of now
    // for each when it had none.
    void source_times(const std::string& path, std::timespec (&times)[2]) const;

    std::string base_;
    std::optional<base::Folder> base_folder_;
    bool originals_;
    std::map<std::string, AlbumFolder> folders_; // by album folder component
    std::vector<std::string> made_;              // folders made by make_folders, in order
    std::set<std::pair<dev_t, ino_t>> sources_;
    std::map<std::string, std::pair<std::timespec, std::timespec>> times_; // of the sources
    std::set<std::string> written_;
    std::ostream& diagnostics_;
    Report& report_;
    std::size_t look_ahead_;
    std::deque<Pending> pending_;
    // Declared last so that it is destroyed first: its threads may still be working on tasks.
    base::WorkerPool pool_;
};

} // namespace exporting
