// The pictures the workbook embeds, read and made on worker threads a few photos ahead and
// handed back in the order the photos were added.
#pragma once

#include "base/worker_pool.h"
#include "export/files.h"

#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace exporting {

// A photo's bytes, read as the import reads them and checked as its decode checks them: only a
// regular file, never waiting on a FIFO (a FIFO or a link to /dev/zero put in a photo's place
// would hang the export or fill the memory), and nothing cut off, since the workbook may embed
// the file as it is and would otherwise report success for a broken photo. Throws Error.
std::string read_photo(const std::string& photo);

class EmbeddedPictures {
  public:
    // A photo read, and the file the workbook embeds for it.
    struct Picture {
        std::string photo;
        std::string file; // the photo itself, or a file in the scratch folder
    };

    // `small` asks for reduced pictures (pictures::small_picture), else pictures are the photos
    // as they are unless they must be turned upright or converted. Files made go into
    // `scratch`, which must outlive the workbook's close. `threads` 0 means one a CPU.
    EmbeddedPictures(bool small, files::ScratchDir& scratch, unsigned threads = 0);
    // Waits for the pictures being made; those not started are dropped.
    ~EmbeddedPictures() = default;
    EmbeddedPictures(const EmbeddedPictures&) = delete;
    EmbeddedPictures& operator=(const EmbeddedPictures&) = delete;

    // Queues `photo`.
    void add(const std::string& photo);
    // Whether as many photos are queued as may be held at once: take() the oldest first.
    bool full() const { return pending_.size() >= look_ahead_; }
    bool empty() const { return pending_.empty(); }
    // The oldest photo's picture, once made. Throws the photo's Error.
    Picture take();

  private:
    // On a worker: reads `photo` and makes its picture.
    Picture make(const std::string& photo);
    // On a worker: `bytes` in a new scratch file ending in `suffix`; returns its path.
    std::string scratch_file(const std::vector<unsigned char>& bytes, const char* suffix);

    const bool small_;
    files::ScratchDir& scratch_;
    std::mutex scratch_mutex_; // guards scratch_
    const std::size_t look_ahead_;
    std::deque<std::future<Picture>> pending_;
    // Last, so that it is destroyed first: its threads may still be working on tasks.
    base::WorkerPool pool_;
};

} // namespace exporting
