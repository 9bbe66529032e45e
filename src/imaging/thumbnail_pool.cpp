#include "imaging/thumbnail_pool.h"

#include "base/photo_name.h"

#include "base/cpus.h"
#include "imaging/decode.h"
#include "imaging/exif_preview.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace imaging {

unsigned decoding_threads() {
    return base::pool_threads(tuning::import_threads_max);
}

namespace {

struct FittingPreview {
    EmbeddedPreview embedded;
    cv::Rect area;
};

// The embedded preview that shows the photo at `path`, and the area of it that does, when
// previews are wanted. A raw file's own preview is what shows it; no EXIF preview precedes it.
std::optional<FittingPreview> fitting_preview(const std::string& path, bool previews) {
    if (!previews || base::raw_photo_name(path))
        return std::nullopt;
    auto embedded = read_embedded_preview(path);
    if (!embedded)
        return std::nullopt;
    auto area = preview_area(*embedded);
    if (!area)
        return std::nullopt;
    return FittingPreview{std::move(*embedded), *area};
}

} // namespace

cv::Mat make_thumbnail(const std::string& path, int side, bool previews, bool& preview,
                       std::vector<unsigned char>& bytes) {
    auto p = fitting_preview(path, previews);
    preview = p.has_value();
    if (p)
        return render_preview(p->embedded.jpeg, p->area, p->embedded.orientation, side);
    return decode_thumbnail(path, side, bytes);
}

std::vector<unsigned char> make_compact_thumbnail(const std::string& path, int side, bool previews,
                                                  bool& preview,
                                                  std::vector<unsigned char>& bytes) {
    auto p = fitting_preview(path, previews);
    preview = p.has_value();
    if (p)
        return compact_preview(p->embedded, p->area, side);
    return compact(decode_thumbnail(path, side, bytes));
}

ThumbnailPool::ThumbnailPool(std::vector<std::string> paths, int side, unsigned threads,
                             size_t window, Options options)
    : paths_(std::move(paths)), side_(side), options_(options) {
    if (side < 1)
        throw std::invalid_argument("thumbnail side must be at least 1, got " +
                                    std::to_string(side));
    if (threads == 0)
        threads = decoding_threads();
    window_ = window == 0 ? tuning::import_ahead_per_thread * threads : window;
    slots_.resize(window_);
    size_t useful = std::min({static_cast<size_t>(threads), window_, paths_.size()});
    try {
        for (size_t i = 0; i < useful; ++i)
            workers_.emplace_back([this] { work(); });
    } catch (...) {
        cancel();
        for (auto& t : workers_)
            t.join();
        throw;
    }
}

ThumbnailPool::~ThumbnailPool() {
    cancel();
    for (auto& t : workers_)
        t.join();
}

void ThumbnailPool::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    space_.notify_all();
    ready_.notify_all();
}

void ThumbnailPool::work() {
    // Decoders yield to the thread that runs the window: with every core decoding, the event
    // loop must still get the CPU at once when the user scrolls or clicks. On Linux the nice
    // value is per thread.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    std::vector<unsigned char> bytes;
    for (;;) {
        size_t i;
        {
            std::unique_lock lock(mutex_);
            space_.wait(lock, [&] {
                return cancelled_ || claimed_ >= paths_.size() || claimed_ - consumed_ < window_;
            });
            if (cancelled_ || claimed_ >= paths_.size())
                return;
            i = claimed_++;
        }
        Result r;
        r.path = paths_[i];
        try {
            // Compacting here keeps the consumer's thread free for handing over.
            if (options_.compact)
                r.compact = std::make_shared<const std::vector<unsigned char>>(
                    make_compact_thumbnail(paths_[i], side_, options_.previews, r.preview, bytes));
            else
                r.bgr = make_thumbnail(paths_[i], side_, options_.previews, r.preview, bytes);
        } catch (const std::exception& e) {
            r.bgr.release();
            r.compact.reset();
            r.error = e.what();
        } catch (...) {
            r.bgr.release();
            r.compact.reset();
            r.error = paths_[i] + ": unknown failure while decoding";
        }
        if (bytes.capacity() > kKeptBufferBytes)
            std::vector<unsigned char>().swap(bytes);
        {
            std::lock_guard lock(mutex_);
            slots_[i % window_] = std::move(r);
        }
        ready_.notify_all();
    }
}

bool ThumbnailPool::ready_by(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return ready_.wait_until(lock, deadline, [&] {
        return cancelled_ || consumed_ >= paths_.size() || slots_[consumed_ % window_].has_value();
    });
}

std::optional<ThumbnailPool::Result> ThumbnailPool::next() {
    std::optional<Result> out;
    {
        std::unique_lock lock(mutex_);
        if (cancelled_ || consumed_ >= paths_.size())
            return std::nullopt;
        auto& slot = slots_[consumed_ % window_];
        ready_.wait(lock, [&] { return cancelled_ || slot.has_value(); });
        if (cancelled_)
            return std::nullopt;
        out = std::move(slot);
        slot.reset();
        ++consumed_;
    }
    space_.notify_one();
    return out;
}

} // namespace imaging
