// Exact thumbnails for cells that show an embedded preview, decoded in the background in the
// order of a moving focus (the strip's view), so that what the user looks at is exact first.
#pragma once

#include "base/worker_pool.h"
#include "imaging/thumbnail_pool.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace imaging {

class ThumbnailRefiner {
  public:
    struct Job {
        size_t position; // where the cell stands, compared with the focus
        std::string path;
    };
    struct Result {
        size_t job;        // index into the jobs given to the constructor
        Pixels compact;    // compact() of the exact thumbnail; null when `error` is set
        cv::Mat thumbnail; // the exact thumbnail itself, so that showing it needs no expand()
        std::string error; // why the photo could not be decoded, naming the file; else empty
        // The hash of `thumbnail` and the sharpness of the decode it was shrunk from (no time).
        FrameFacts facts;
    };

    // Starts decoding `side` x `side` thumbnails of every job at once, on `threads` threads (0:
    // decoding_threads()) that run below the decoding pool's priority. Each time a thread is
    // free it takes the job whose position is nearest to `focus()` at that moment (called from
    // the workers, so it must be thread-safe). At most `window` results are being decoded or
    // wait for next() (0: twice the thread count), so memory stays flat. Exact cells found in
    // `cached` need no decoding; those decoded are kept there.
    ThumbnailRefiner(std::vector<Job> jobs, int side, unsigned threads,
                     std::function<size_t()> focus, size_t window = 0, CellCacheUse cached = {});
    ~ThumbnailRefiner(); // cancels and waits for the photos being decoded
    ThumbnailRefiner(const ThumbnailRefiner&) = delete;
    ThumbnailRefiner& operator=(const ThumbnailRefiner&) = delete;

    // The next result in the order they were finished, waiting for one; nothing once every job
    // was handed out or after cancel(). Meant for one consumer thread.
    std::optional<Result> next();
    // Waits until next() would return at once, or until `deadline`; false on timeout.
    bool ready_by(std::chrono::steady_clock::time_point deadline);
    // Decodes nothing more after the photos being decoded. Safe from any thread.
    void cancel();

    size_t size() const { return jobs_.size(); }
    // The threads that decode at once.
    unsigned threads() const { return threads_; }

  private:
    // Gives the workers tasks while the window has room and jobs are left for them; with
    // mutex_ held.
    void fill_window();
    // On a worker: takes the pending job nearest the focus and decodes it.
    void refine_nearest();
    // The pending job nearest the focus, taken out of pending_; with mutex_ held.
    size_t take_nearest();
    bool finished() const { return cancelled_ || handed_out_ == jobs_.size(); }

    const std::vector<Job> jobs_;
    const int side_;
    const std::function<size_t()> focus_;
    const CellCacheUse cached_;
    const unsigned asked_threads_;
    const size_t window_;
    const unsigned threads_;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::set<std::pair<size_t, size_t>> pending_; // {position, job} not yet taken by a worker
    size_t queued_ = 0;                           // tasks given that have not taken a job yet
    size_t busy_ = 0;                             // jobs being decoded
    std::deque<Result> done_;
    size_t handed_out_ = 0;
    bool cancelled_ = false;
    // Last, so that it is destroyed first: its tasks use the members above.
    base::WorkerPool workers_;
};

} // namespace imaging
