// One worker that decodes for the viewer, so that the GUI thread only resizes and draws: the
// current photo at full resolution after its fitted picture was shown (for the first zoom step
// and a rotation), and, when that is done, the next photo in `all_photoes` fitted to the
// canvas, so that "Next" and the slideshow find it ready. Each request gives the worker a task,
// which serves the most urgent request wanted at the moment it runs. It keeps at most one
// result of each kind; only file reading, decoding and resizing happen here. When a full decode
// ends (or a request finds it done already) it calls `full_done`, on whichever thread that
// happens; the viewer hands that news to the GUI thread. What the viewer cannot wait for the
// worker to get to (a photo pressed cold, a full picture needed at once) is decoded on a second
// thread of its own while the GUI thread waits: the GUI thread never decodes.
#pragma once

#include "base/file_stamp.h"
#include "base/worker_pool.h"
#include "imaging/decode.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace imaging {

// Photos decoded so far, on either thread, into fitted pictures (to be shown) and into full
// ones (for zoom and rotation); for tests and benchmarks.
struct DecodeCounts {
    std::atomic<unsigned> fitted{0};
    std::atomic<unsigned> full{0};
};

class Preloader {
  public:
    // The current photo at full resolution.
    struct Full {
        std::string path;
        base::FileStamp stamp;
        cv::Mat original;
    };
    // The next photo, fitted to a W x H canvas.
    struct Ahead {
        std::string path;
        base::FileStamp stamp;
        FitDecode decoded;
        int W = 0;
        int H = 0;
    };

    Preloader(DecodeCounts& counts, std::function<void()> full_done);
    // The decode running keeps no result; the requests not started are dropped.
    ~Preloader();
    Preloader(const Preloader&) = delete;
    Preloader& operator=(const Preloader&) = delete;

    // Starts the full decode of `path` as it was at `stamp`, dropping any other full result.
    void request_full(const std::string& path, const base::FileStamp& stamp);
    // The full decode of `path` at `stamp`. With `wait`, waits while it is being decoded and
    // takes back a request not started yet (the caller decodes as fast itself); without, only
    // a finished result. Nothing when it failed, was dropped or the file changed.
    std::optional<Full> take_full(const std::string& path, const base::FileStamp& stamp, bool wait);
    // Whether the full decode of `path` is still wanted or running.
    bool full_pending(const std::string& path) const;

    // Starts preparing `path` for a W x H canvas, dropping whatever else was prepared.
    void request_ahead(const std::string& path, int W, int H);
    // The prepared picture of `path`, waiting for it when it is being decoded right now;
    // nothing when `path` was not prepared, its decoding failed or the file has changed since.
    std::optional<Ahead> take_ahead(const std::string& path);
    bool holds(const std::string& path) const;

    // `path` fitted to a W x H canvas, and its full picture into `dst`, decoded now on the
    // second thread; each waits for it and throws what the decode throws.
    FitDecode fit_now(const std::string& path, int W, int H);
    void full_now(const std::string& path, cv::Mat& dst);

  private:
    struct Job {
        std::string path;
        base::FileStamp stamp; // of the full decode: the file as the fitted one was decoded
        int W;                 // the canvas, for the photo ahead
        int H;
    };

    std::optional<Full> decode_full(const Job& job);
    std::optional<Ahead> decode_ahead(const Job& job);
    // On the worker: decodes the most urgent request wanted now.
    void serve();

    mutable std::mutex mutex_;
    std::condition_variable changed_; // a decode ended
    bool stop_ = false;
    std::optional<Job> want_full_;
    std::optional<Job> want_ahead_;
    std::string busy_full_; // the path being decoded, of each kind
    std::string busy_ahead_;
    std::optional<Full> full_;
    std::optional<Ahead> ahead_;
    std::vector<unsigned char> bytes_; // the worker's read buffer, kept between its photos
    DecodeCounts& counts_;
    std::function<void()> full_done_;
    std::vector<unsigned char> now_bytes_; // the second thread's read buffer
    // Last, so that they are destroyed first: their tasks use the members above. One thread
    // each: the tasks run one at a time, which bytes_ and now_bytes_ rely on.
    base::WorkerPool worker_;
    base::WorkerPool now_;
};

} // namespace imaging
