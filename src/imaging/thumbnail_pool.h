// The import's decoding pool: thumbnails decoded ahead on worker threads, handed out in listing
// order, with a bounded number held at a time so memory stays flat for folders of any size.
#pragma once

#include "base/tuning.h"
#include "base/worker_pool.h"
#include "cache/CellCache.h"
#include "imaging/bursts.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace imaging {

// A decoding worker keeps its read buffer between files to avoid faulting in fresh pages per
// photo, but not beyond this size, so an odd huge file does not pin its memory for long.
inline constexpr size_t kKeptBufferBytes = tuning::kept_read_buffer;

// The calling thread's read buffer for the photo it decodes, kept for its next photo (fresh
// pages for each would cost more than a small photo's decode) unless it grew past
// kKeptBufferBytes. One at a time per thread.
class KeptReadBuffer {
  public:
    KeptReadBuffer();
    ~KeptReadBuffer();
    KeptReadBuffer(const KeptReadBuffer&) = delete;
    KeptReadBuffer& operator=(const KeptReadBuffer&) = delete;
    std::vector<unsigned char>& bytes() { return bytes_; }

  private:
    std::vector<unsigned char>& bytes_;
};

// compact() pixels, shared by every thumbnail that shows them.
using Pixels = std::shared_ptr<const std::vector<unsigned char>>;

// Where the pools and the refiner find the exact cells of earlier runs and keep those they
// decode: a cell found is handed out at once, as if just decoded. No cache, no keeping.
struct CellCacheUse {
    std::shared_ptr<cache::CellCache> cache;
    cache::Cell cell = cache::Cell::strip;
};

// The cells decoded from photo files (previews and exact ones) by the pools and the refiner since
// the program started; a cell found in the cache is not counted. count_decoded_cell() counts one.
size_t cells_decoded();
void count_decoded_cell();

// The cell kept in `use.cache` for the photo at `path` as it is now, when one of `side` pixels
// is (else null); `key` receives the file's key for keeping a cell decoded after this look, and
// a photo found gone has its entry dropped. With `facts`, only an entry that holds the cell's
// measures too is a hit, and they go into `facts`. From a decoding worker.
Pixels find_cached_cell(const CellCacheUse& use, const std::string& path, int side,
                        std::optional<cache::FileKey>& key, FrameFacts* facts = nullptr);
// Keeps the exact cell `exact` of the file `key` in `use.cache`, with the measures in `facts`.
void keep_cell(const CellCacheUse& use, const cache::FileKey& key, const Pixels& exact,
               const FrameFacts* facts = nullptr);

struct PoolOptions {
    // Use a JPEG's embedded EXIF preview where it shows the same picture (see
    // exif_preview.h) instead of decoding the photo.
    bool previews = false;
    // Hand out compact() pixels made on the worker instead of the picture.
    bool compact = false;
    // Also read each photo's capture time, and measure its cell and the decode it was made
    // from (not a cell made from an embedded preview: its refining measures it).
    bool facts = false;
    // With `compact`: exact cells found there need no decoding, and exact cells decoded go there.
    CellCacheUse cached = {};
};

class ThumbnailPool {
  public:
    using Options = PoolOptions;
    struct Result {
        std::string path;
        cv::Mat bgr;          // side x side, blue-green-red; empty when `error` is set or with
                              // Options::compact
        Pixels compact;       // with Options::compact, unless `error` is set
        bool preview = false; // made from the embedded preview, not from the photo itself
        std::string error;    // why the file could not be decoded, naming the file; else empty
        FrameFacts facts;     // with Options::facts
    };

    // Starts decoding `paths` into `side` x `side` thumbnails at once. `threads` 0 means
    // decoding_threads(); `window` bounds the results claimed but not yet taken by next() (decoding
    // or done), 0 means tuning::import_ahead_per_thread times the thread count. More threads than
    // the window are of no use.
    explicit ThumbnailPool(std::vector<std::string> paths, int side, unsigned threads = 0,
                           size_t window = 0, Options options = {});
    ~ThumbnailPool(); // cancels and waits for the photos being decoded
    ThumbnailPool(const ThumbnailPool&) = delete;
    ThumbnailPool& operator=(const ThumbnailPool&) = delete;

    // The next result in listing order, waiting until it is decoded; nothing once every path
    // was handed out or after cancel(). Meant for one consumer thread.
    std::optional<Result> next();

    // Waits until next() would return at once (its result is decoded, or there is nothing more),
    // or until `deadline`; false when the deadline came first.
    bool ready_by(std::chrono::steady_clock::time_point deadline);

    // Decodes nothing more after the files being decoded, and wakes a waiting next(). Safe from
    // any thread, and more than once.
    void cancel();

    size_t size() const { return paths_.size(); }
    // The threads that decode at once.
    unsigned threads() const { return threads_; }
    size_t window() const { return window_; }

  private:
    // Claims the next indices in listing order that the window has room for, [first, second);
    // with mutex_ held.
    std::pair<size_t, size_t> claim();
    // Gives the workers the indices claimed, one task each.
    void give(std::pair<size_t, size_t> claimed);
    // On a worker: decodes index `i` into its slot.
    void decode(size_t i);

    const std::vector<std::string> paths_;
    const int side_;
    const Options options_;
    const unsigned asked_threads_;
    const size_t window_;
    const unsigned threads_;

    std::mutex mutex_;
    std::condition_variable ready_;            // a result was stored, or cancel
    std::vector<std::optional<Result>> slots_; // result of index i lives in slot i % window_
    size_t claimed_ = 0;                       // indices below this were claimed for the workers
    size_t consumed_ = 0;                      // indices below this were handed out by next()
    std::atomic<bool> cancelled_{false};       // set with mutex_ held; a worker reads it without
    // Last, so that it is destroyed first: its tasks use the members above.
    base::WorkerPool workers_;
};

// `side` when it is a thumbnail's side (at least 1); else throws std::invalid_argument.
int checked_side(int side);

// Runs `decode` (a worker's decode of the photo at `path`) and returns why it failed, naming
// the file, or nothing when it did not throw: a worker reports a failure in its result.
template <class Decode> std::string decode_failure(const std::string& path, Decode decode) {
    try {
        decode();
        return {};
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return path + ": unknown failure while decoding";
    }
}

// The threads of an import's decoding: one per CPU the process may run on, at most
// tuning::import_threads_max. Its refining pass runs as many.
unsigned decoding_threads();

// The `side` x `side` thumbnail of one photo as the pool makes it: from the embedded preview when
// `previews` is set and the photo has a fitting one (`preview` then tells), else decoded exactly
// as decode_thumbnail does. Throws as decode_thumbnail. `decoded`, if given, receives what
// decode_thumbnail shrank (empty for a preview).
cv::Mat make_thumbnail(const std::string& path, int side, bool previews, bool& preview,
                       std::vector<unsigned char>& bytes, cv::Mat* decoded = nullptr);
// As make_thumbnail, in compact form; `cell`, if given, receives the thumbnail itself, except
// for one made from a preview.
std::vector<unsigned char> make_compact_thumbnail(const std::string& path, int side, bool previews,
                                                  bool& preview, std::vector<unsigned char>& bytes,
                                                  cv::Mat* decoded = nullptr,
                                                  cv::Mat* cell = nullptr);

// A compact copy of a thumbnail for thumbnails out of view (see compact.cpp for the form), and
// its inverse. expand() returns a new Mat of the original size and pixels; it throws Error for
// data that compact() did not make.
std::vector<unsigned char> compact(const cv::Mat& thumb);
cv::Mat expand(const std::vector<unsigned char>& data);
// Whether `data` looks like compact() or compact_raw() of a `side` x `side` thumbnail, from its
// header alone.
bool compact_of_side(const std::vector<unsigned char>& data, int side);

struct EmbeddedPreview;
// The compact form of a thumbnail made from an embedded preview: the preview's own JPEG bytes
// and how to render it (a few KiB, against some 30 KiB as PNG, and nothing to encode); expand()
// gives render_preview's pixels.
std::vector<unsigned char> compact_preview(const EmbeddedPreview& preview, cv::Rect area, int side);

struct RawThumbnail;
// The largest JPEG preview of a raw file that a `side` x `side` thumbnail keeps in its compact
// form: no more than the thumbnail's pixels, so that a strip of raws holds no more than theirs.
std::size_t kept_raw_preview_bytes(int side);
// The compact form of a raw file's thumbnail: its kept JPEG preview and how to render it, else
// its pixels as they are; nothing is encoded (expand() gives raw_preview_thumbnail's pixels).
std::vector<unsigned char> compact_raw(const RawThumbnail& thumb, int side);

} // namespace imaging
