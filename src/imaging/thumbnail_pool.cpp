/*
 * Decodes photos ahead on worker threads and hands the results out in listing order. The
 * constructor claims a first window of indices; decode() fills the slot of its index, from the
 * cell cache, an embedded preview or the photo itself; next() empties the slots in turn and claims
 * an index for the room this makes. The slots and counters change under one mutex, while decoding
 * and submitting tasks happen outside it. The cache lookup, the keeping of cells and the read
 * buffer are free-standing because the refiner uses them as well.
 */
#include "imaging/thumbnail_pool.h"

#include "base/photo_name.h"

#include "base/cpus.h"
#include "imaging/decode.h"
#include "imaging/exif_preview.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

namespace imaging {

unsigned decoding_threads() {
    return base::pool_threads(tuning::import_threads_max);
}

namespace {
std::atomic<size_t> decoded_cells{0};
}

size_t cells_decoded() {
    return decoded_cells.load();
}

void count_decoded_cell() {
    ++decoded_cells;
}

Pixels find_cached_cell(const CellCacheUse& use, const std::string& path, int side,
                        std::optional<cache::FileKey>& key, FrameFacts* facts) {
    // The key outlives a miss: it stays set whenever the file could be keyed, so that the caller
    // can store what it decodes under it. It stays empty without a cache, which is also what stops
    // the callers from keeping anything.
    key.reset();
    if (!use.cache)
        return nullptr;
    bool gone = false;
    key = cache::file_key(path, &gone);
    if (!key) {
        // Only a file known to be gone loses its entry; one that cannot be keyed for another
        // reason is just a miss.
        if (gone)
            use.cache->forget(path);
        return nullptr;
    }
    unsigned want = use.cell == cache::Cell::strip ? cache::want_strip : cache::want_album;
    if (facts)
        want |= cache::want_figures;
    auto found = use.cache->find(*key, want);
    // A cell kept without its measures (by a pass that did not take them) is measured afresh.
    if (!found || (facts && !found->burst_hash))
        return nullptr;
    auto& bytes = use.cell == cache::Cell::strip ? found->strip : found->album;
    // Cells of another side (a program that drew them larger) are decoded afresh.
    if (!compact_of_side(bytes, side))
        return nullptr;
    if (facts) {
        facts->hash = found->burst_hash;
        if (found->sharpness)
            facts->sharpness = static_cast<float>(*found->sharpness);
        if (found->capture_time)
            facts->time = *found->capture_time;
    }
    return std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
}

// Needs a cache and a non-null `exact`; a key from find_cached_cell() implies the cache. The
// pixels are copied, since `exact` is shared with the result being handed out. Only the cell of
// the kind in `use.cell` is filled in.
void keep_cell(const CellCacheUse& use, const cache::FileKey& key, const Pixels& exact,
               const FrameFacts* facts) {
    cache::Entry e;
    (use.cell == cache::Cell::strip ? e.strip : e.album) = *exact;
    if (facts) {
        e.burst_hash = facts->hash;
        e.sharpness = facts->sharpness;
        e.capture_time = facts->time;
    }
    use.cache->put(key, std::move(e));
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
                       std::vector<unsigned char>& bytes, cv::Mat* decoded) {
    count_decoded_cell();
    auto p = fitting_preview(path, previews);
    preview = p.has_value();
    if (p) {
        // A Mat reused from an earlier photo must not pass for this one's decode.
        if (decoded)
            decoded->release();
        return render_preview(p->embedded.jpeg, p->area, p->embedded.orientation, side);
    }
    return decode_thumbnail(path, side, bytes, decoded);
}

std::vector<unsigned char> make_compact_thumbnail(const std::string& path, int side, bool previews,
                                                  bool& preview, std::vector<unsigned char>& bytes,
                                                  cv::Mat* decoded, cv::Mat* cell) {
    count_decoded_cell();
    auto p = fitting_preview(path, previews);
    preview = p.has_value();
    if (p) {
        if (decoded)
            decoded->release();
        if (cell)
            cell->release();
        return compact_preview(p->embedded, p->area, side);
    }
    // A raw file gets here even with previews wanted, because fitting_preview() turns it down; its
    // own preview is handled in decode_raw_thumbnail(), and `preview` stays false.
    if (base::raw_photo_name(path)) {
        RawThumbnail raw = decode_raw_thumbnail(path, side, kept_raw_preview_bytes(side), decoded);
        if (cell)
            *cell = raw.thumbnail;
        return compact_raw(raw, side);
    }
    cv::Mat thumb = decode_thumbnail(path, side, bytes, decoded);
    // Shares the pixels with `thumb` rather than copying them.
    if (cell)
        *cell = thumb;
    return compact(thumb);
}

namespace {

// One vector per thread, living until the thread ends, so the reference held by KeptReadBuffer
// stays good and no lock is needed.
std::vector<unsigned char>& thread_read_buffer() {
    thread_local std::vector<unsigned char> bytes;
    return bytes;
}

} // namespace

KeptReadBuffer::KeptReadBuffer() : bytes_(thread_read_buffer()) {}

KeptReadBuffer::~KeptReadBuffer() {
    // Swapping with a temporary gives the memory back; clear() would keep the capacity.
    if (bytes_.capacity() > kKeptBufferBytes)
        std::vector<unsigned char>().swap(bytes_);
}

int checked_side(int side) {
    if (side < 1)
        throw std::invalid_argument("thumbnail side must be at least 1, got " +
                                    std::to_string(side));
    return side;
}

// The members are set in the order the class declares them, so threads_ can build on
// asked_threads_, window_ and paths_. With 8 threads asked, a window of 4 and 100 paths, 4 threads
// start. checked_side() throws before a worker exists.
ThumbnailPool::ThumbnailPool(std::vector<std::string> paths, int side, unsigned threads,
                             size_t window, Options options)
    : paths_(std::move(paths)), side_(checked_side(side)), options_(options),
      asked_threads_(threads == 0 ? decoding_threads() : threads),
      window_(window == 0 ? tuning::import_ahead_per_thread * asked_threads_ : window),
      threads_(static_cast<unsigned>(std::min({size_t{asked_threads_}, window_, paths_.size()}))),
      slots_(window_), workers_(threads_, tuning::import_decoder_nice) {
    std::unique_lock lock(mutex_);
    const auto claimed = claim();
    lock.unlock();
    give(claimed);
}

ThumbnailPool::~ThumbnailPool() {
    cancel();
}

void ThumbnailPool::cancel() {
    {
        // Taken although the flag is atomic: a waiter that has just found it false is then either
        // asleep, and woken below, or has yet to look.
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    workers_.drop_pending();
    ready_.notify_all();
}

// With a window of 4 and 10 paths the first claim is {0, 4}; after one result is taken it is {4,
// 5}; once all are claimed it is {10, 10}, which is empty, as is a claim after cancel().
std::pair<size_t, size_t> ThumbnailPool::claim() {
    // Each task takes one photo, so at most `window_` results are being made or wait for next().
    const size_t first = claimed_;
    if (!cancelled_)
        claimed_ = std::min(paths_.size(), consumed_ + window_);
    return {first, std::max(first, claimed_)};
}

void ThumbnailPool::give(std::pair<size_t, size_t> claimed) {
    for (size_t i = claimed.first; i < claimed.second; ++i)
        workers_.submit([this, i] { decode(i); });
}

// Fills the slot for failures too, with `error` set, since next() waits for this very index. Only
// a cancel leaves a slot empty, and next() then stops waiting because of the flag.
void ThumbnailPool::decode(size_t i) {
    if (cancelled_)
        return; // given or taken up around a cancel()
    Result r;
    r.path = paths_[i];
    std::optional<cache::FileKey> key;
    if (options_.compact)
        r.compact = find_cached_cell(options_.cached, paths_[i], side_, key,
                                     options_.facts ? &r.facts : nullptr);
    const bool found = r.compact != nullptr;
    if (!found) {
        r.error = decode_failure(paths_[i], [&] {
            KeptReadBuffer buffer;
            cv::Mat decoded, cell;
            cv::Mat* measured = options_.facts ? &decoded : nullptr;
            // Compacting here keeps the consumer's thread free for handing over.
            if (options_.compact) {
                r.compact =
                    std::make_shared<const std::vector<unsigned char>>(make_compact_thumbnail(
                        paths_[i], side_, options_.previews, r.preview, buffer.bytes(), measured,
                        options_.facts ? &cell : nullptr));
            } else {
                r.bgr = make_thumbnail(paths_[i], side_, options_.previews, r.preview,
                                       buffer.bytes(), measured);
                cell = r.bgr;
            }
            if (options_.facts) {
                // Read for previews as well, unlike the measures, which must come from an exact
                // decode.
                r.facts.time = capture_time(paths_[i]);
                if (!r.preview)
                    measure_cell(cell, decoded, r.facts);
            }
        });
    }
    if (!r.error.empty()) {
        // The failure may have come after the picture was made, for instance while measuring it,
        // so whatever was made is dropped.
        r.bgr.release();
        r.compact.reset();
    } else if (key && r.compact && !found) {
        // Keyed as the file was before it was read: a change meanwhile makes the entry a miss.
        if (!r.preview) {
            keep_cell(options_.cached, *key, r.compact, options_.facts ? &r.facts : nullptr);
        } else if (r.facts.time) {
            // The refining keeps the exact cell and its measures, but reads no capture time.
            cache::Entry e;
            e.capture_time = r.facts.time;
            options_.cached.cache->put(*key, std::move(e));
        }
    }
    {
        std::lock_guard lock(mutex_);
        // The slot is free: index 5 with a window of 4 uses slot 1, and is claimed only once two
        // results, index 1 among them, were taken.
        slots_[i % window_] = std::move(r);
    }
    // The result stored may not be the one next() waits for; it then checks its slot and sleeps
    // again.
    ready_.notify_all();
}

bool ThumbnailPool::ready_by(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return ready_.wait_until(lock, deadline, [&] {
        return cancelled_ || consumed_ >= paths_.size() || slots_[consumed_ % window_].has_value();
    });
}

std::optional<ThumbnailPool::Result> ThumbnailPool::next() {
    std::optional<Result> out;
    std::pair<size_t, size_t> claimed;
    {
        std::unique_lock lock(mutex_);
        if (cancelled_ || consumed_ >= paths_.size())
            return std::nullopt;
        // The reference stays right during the wait because only next() moves consumed_, which is
        // why there must be one consumer.
        auto& slot = slots_[consumed_ % window_];
        ready_.wait(lock, [&] { return cancelled_ || slot.has_value(); });
        if (cancelled_)
            return std::nullopt;
        out = std::move(slot);
        // A moved-from optional still has a value, so without the reset the next photo of this
        // slot would seem ready at once.
        slot.reset();
        // Must come before claim(), which measures the window from consumed_.
        ++consumed_;
        claimed = claim();
    }
    // Given outside the lock, which the workers need to store their results.
    give(claimed);
    return out;
}

} // namespace imaging
