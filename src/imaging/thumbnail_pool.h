// The import's decoding pool: thumbnails decoded ahead on worker threads, handed out in listing
// order, with a bounded number held at a time so memory stays flat for folders of any size.
#pragma once

#include <opencv2/core.hpp>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace imaging {

class ThumbnailPool {
  public:
    struct Result {
        std::string path;
        cv::Mat bgr;       // side x side, blue-green-red; empty when `error` is set
        std::string error; // why the file could not be decoded, naming the file; else empty
    };

    // Starts decoding `paths` into `side` x `side` thumbnails at once. `threads` 0 means one per
    // core; `window` bounds the results claimed but not yet taken by next() (decoding or done),
    // 0 means twice the thread count. More threads than the window are of no use.
    explicit ThumbnailPool(std::vector<std::string> paths, int side,
                           unsigned threads = std::thread::hardware_concurrency(),
                           size_t window = 0);
    ~ThumbnailPool(); // cancels and joins the workers
    ThumbnailPool(const ThumbnailPool&) = delete;
    ThumbnailPool& operator=(const ThumbnailPool&) = delete;

    // The next result in listing order, waiting until it is decoded; nothing once every path
    // was handed out or after cancel(). Meant for one consumer thread.
    std::optional<Result> next();

    // Stops the workers after the file each is decoding, and wakes a waiting next(). Safe from
    // any thread, and more than once.
    void cancel();

    size_t size() const { return paths_.size(); }
    unsigned threads() const { return static_cast<unsigned>(workers_.size()); }
    size_t window() const { return window_; }

  private:
    void work();

    const std::vector<std::string> paths_;
    const int side_;
    size_t window_;

    std::mutex mutex_;
    std::condition_variable space_;            // a slot in the window became free, or cancel
    std::condition_variable ready_;            // a result was stored, or cancel
    std::vector<std::optional<Result>> slots_; // result of index i lives in slot i % window_
    size_t claimed_ = 0;                       // indices below this were given to a worker
    size_t consumed_ = 0;                      // indices below this were handed out by next()
    bool cancelled_ = false;
    std::vector<std::thread> workers_;
};

// A compact copy of a thumbnail for thumbnails out of view (see compact.cpp for the form), and
// its inverse. expand() returns a new Mat of the original size and pixels; it throws Error for
// data that compact() did not make.
std::vector<unsigned char> compact(const cv::Mat& thumb);
cv::Mat expand(const std::vector<unsigned char>& data);

} // namespace imaging
