/*
 * Supplies the cells of both strips with pixels and swaps them once better ones are decoded. A
 * photo without held pixels gets a placeholder and joins a queue; an idle callback hands the whole
 * queue to a background job, whose results return in batches through the GUI thread. Identity of
 * the pixel pointer, not the path alone, decides whether a result still belongs to what is shown.
 * Photo-strip pixels are tracked by weak pointers and so last only as long as something else holds
 * them, while album-strip pixels are owned here until dropped explicitly.
 */
#include "app/Cells.h"

#include "app/drain.h"
#include "base/diagnostics.h"
#include "imaging/decode.h"
#include "imaging/thumbnail_pool.h"

#include <opencv2/imgproc.hpp>

#include <map>
#include <mutex>

using app_batches::drain;

Cells::Cells(tk::GuiThread& gui, BackgroundJobs& jobs, ThumbnailStrip& photos,
             ThumbnailStrip& albums, std::function<unsigned()> threads,
             std::function<void(const Pixels&, const Pixels&)> refined,
             std::shared_ptr<cache::CellCache> cache, int strip_side, int album_side)
    : gui_(gui), jobs_(jobs), photos_(photos), albums_(albums), threads_(std::move(threads)),
      refined_(std::move(refined)), cache_(std::move(cache)), photo_side_(strip_side),
      album_side_(album_side) {}

// Both idle callbacks carry `this`, so one still pending must not outlive the object. Cancelling
// one that was never scheduled does nothing.
Cells::~Cells() {
    Tcl_CancelIdleCall(start_album_decoding, this);
    Tcl_CancelIdleCall(start_photo_decoding, this);
}

void Cells::put_photo(const std::string& path, Pixels pixels, size_t index) {
    // Recorded before the move on the next line empties `pixels`. The map takes only a weak
    // reference; the strong one goes to the strip.
    photo_pixels_[path] = pixels;
    photo_cells_.push_back(photos_.insert(index, path, std::move(pixels)));
}

void Cells::add_photo(const std::string& path, size_t index) {
    Pixels pixels = photo_pixels(path);
    if (!pixels) {
        // Damaged or gone since, it gets the cannot-show mark then, and moves like any photo.
        pixels = placeholder(photo_side_);
        // Queuing before the cell exists is fine: decoding starts from an idle callback, by which
        // time put_photo below has run.
        await_exact(path, pixels);
    }
    put_photo(path, std::move(pixels), index);
}

Cells::Pixels Cells::photo_pixels(const std::string& path) const {
    auto it = photo_pixels_.find(path);
    return it != photo_pixels_.end() ? it->second.lock() : nullptr;
}

void Cells::preview_shown(const std::string& path, const Pixels& shown) {
    previews_[path] = shown;
}

void Cells::await_exact(const std::string& path, const Pixels& shown) {
    // Waits as an embedded preview does: an album cell made from it follows the exact pixels.
    preview_shown(path, shown);
    // An empty queue means no callback is pending. Later photos of the same turn join the queue
    // without scheduling another, since one callback takes them all.
    if (photo_waiting_.empty())
        Tcl_DoWhenIdle(start_photo_decoding, this);
    photo_waiting_.emplace_back(path, shown);
}

void Cells::refine(const std::string& path, const Pixels& preview, const Pixels& exact,
                   const cv::Mat* shown) {
    // The entry goes if it names this preview or pixels nobody holds any more. One that names
    // other live pixels stays, as that cell still waits for its own result.
    if (auto it = previews_.find(path);
        it != previews_.end() && (it->second.expired() || it->second.lock() == preview))
        previews_.erase(it);
    // Cleared even when there is no exact thumbnail: the album cell then keeps what was made from
    // the preview and stops waiting.
    const bool album_follows = album_from_preview_.erase(path) > 0;
    if (!exact)
        return; // the photo cannot be decoded any more: the preview stays what is shown
    photos_.replace_pixels(preview, exact, shown && !shown->empty() ? shown : nullptr);
    refined_(preview, exact); // a photo taken into an album comes back refined
    if (auto it = photo_pixels_.find(path);
        it != photo_pixels_.end() && it->second.lock() == preview)
        it->second = exact;
    if (!album_follows)
        return;
    auto it = album_pixels_.find(path);
    if (it == album_pixels_.end())
        return;
    auto now = album_pixels_from(exact, album_side_);
    // The strip finds its cell by the old pointer, so the map entry may only be overwritten
    // afterwards.
    albums_.replace_pixels(it->second, now);
    it->second = std::move(now);
}

void Cells::add_album(const std::string& path, size_t index) {
    album_cells_.push_back(albums_.insert(index, path, album_pixels_for(path)));
}

// Only the cells go. Their pixels stay in album_pixels_, so the next album shown with the same
// photos needs no new scaling or decoding.
void Cells::clear_album_strip() {
    for (auto& t : album_cells_)
        t->destroy();
    album_cells_.clear();
}

Cells::Pixels Cells::album_pixels_for(const std::string& path) {
    if (auto it = album_pixels_.find(path); it != album_pixels_.end())
        return it->second;
    Pixels pixels;
    if (auto strip_pixels = photo_pixels(path)) {
        pixels = album_pixels_from(strip_pixels, album_side_);
        // Made from an embedded preview: follows it when the exact thumbnail comes.
        if (auto pv = previews_.find(path);
            pv != previews_.end() && pv->second.lock() == strip_pixels)
            album_from_preview_.insert(path);
    } else {
        // Decoding here would hold up the window, a second or more for an album of hundreds
        // of photos.
        pixels = placeholder(album_side_);
        // The queue and album_pixels_ must hold the very same pointer, because put_album_cell
        // compares the two before it accepts a result.
        await_album(path, pixels);
    }
    album_pixels_[path] = pixels;
    return pixels;
}

void Cells::keep_album_pixels_of(const std::unordered_set<std::string>& used) {
    // Dropping the entry of a photo still being decoded also makes put_album_cell discard its
    // result.
    std::erase_if(album_pixels_, [&](const auto& entry) { return !used.count(entry.first); });
}

void Cells::clear() {
    clear_album_strip();
    for (auto& t : photo_cells_)
        t->destroy();
    photo_cells_.clear();
    album_pixels_.clear();
    album_waiting_.clear();
    photo_waiting_.clear();
    album_from_preview_.clear();
    // Runs after the cells are gone, so that pixels only they held have expired. Previews still
    // held elsewhere, as by a ClearedSelection filled beforehand, keep their entry, and take_back
    // uses it to tell which cells must wait again.
    std::erase_if(previews_, [](const auto& entry) { return entry.second.expired(); });
    std::erase_if(photo_pixels_, [](const auto& entry) { return entry.second.expired(); });
}

void Cells::keep(ClearedSelection& kept) const {
    for (const auto& t : photos_.shown())
        kept.strip.emplace_back(t->image_path(), t->pixels());
    kept.album_thumbs = album_pixels_;
    kept.album_from_preview = album_from_preview_;
}

void Cells::take_back(ClearedSelection& kept) {
    // Album pixels that were still to be decoded, or to follow a preview's refining, are
    // decoded anew: the clearing stopped what was under way.
    for (auto& [path, pixels] : kept.album_thumbs)
        if (!kept.album_from_preview.count(path) && !is_placeholder(pixels, album_side_))
            album_pixels_.emplace(path, std::move(pixels));
    // The cells come back with the pixels they showed. Those that were waiting for their exact
    // thumbnail (an embedded preview, a placeholder) wait again, off the GUI thread.
    for (size_t i = 0; i < kept.strip.size(); ++i) {
        auto& [path, pixels] = kept.strip[i];
        auto waiting = previews_.find(path);
        // True only if the entry still names the pixels this cell showed; a cell that already had
        // its exact thumbnail is not queued again.
        const bool refine = waiting != previews_.end() && waiting->second.lock() == pixels;
        put_photo(path, pixels, i);
        if (refine)
            await_exact(path, pixels);
    }
    photos_.refresh();
}

Cells::Pixels Cells::cannot_show(int side, bool crossed) {
    static std::mutex mutex;
    static std::map<std::pair<int, bool>, Pixels> made;
    // Workers call this as well as the GUI thread, so the lookup and the first drawing share one
    // lock.
    std::lock_guard lock(mutex);
    auto& pixels = made[{side, crossed}];
    if (!pixels) {
        cv::Mat cell(side, side, CV_8UC3, cv::Scalar(64, 64, 64));
        if (crossed) {
            // For a side of 120 the margin is 30 and the stroke 6, so the cross runs between 30
            // and 89. The colour is in OpenCV's blue, green, red order.
            const int m = side / 4, thick = std::max(2, side / 20);
            const cv::Scalar red(60, 60, 220);
            cv::line(cell, {m, m}, {side - 1 - m, side - 1 - m}, red, thick, cv::LINE_AA);
            cv::line(cell, {side - 1 - m, m}, {m, side - 1 - m}, red, thick, cv::LINE_AA);
        }
        pixels = std::make_shared<const std::vector<unsigned char>>(imaging::compact(cell));
    }
    return pixels;
}

Cells::Pixels Cells::placeholder(int side) {
    // Copies the bytes to get a distinct pointer; a shared one would make all waiting cells look
    // alike to replace_pixels.
    return std::make_shared<const std::vector<unsigned char>>(*cannot_show(side, false));
}

bool Cells::is_placeholder(const Pixels& pixels, int side) {
    // Compares bytes, since each placeholder is a separate copy.
    return pixels && *pixels == *cannot_show(side, false);
}

Cells::Pixels Cells::album_pixels_from(const Pixels& strip, int side) {
    // The photo-strip thumbnail holds more pixels than the album strip shows.
    cv::Mat thumb;
    cv::resize(imaging::expand(*strip), thumb, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    return std::make_shared<const std::vector<unsigned char>>(imaging::compact(thumb));
}

void Cells::await_album(const std::string& path, const Pixels& placeholder) {
    if (album_waiting_.empty())
        Tcl_DoWhenIdle(start_album_decoding, this);
    album_waiting_.emplace_back(path, placeholder);
}

void Cells::start_album_decoding(ClientData self) {
    auto& cells = *static_cast<Cells*>(self);
    cells.start_decoding(cells.album_waiting_, cells.album_side_, &Cells::put_album_cell);
}

void Cells::start_photo_decoding(ClientData self) {
    auto& cells = *static_cast<Cells*>(self);
    cells.start_decoding(cells.photo_waiting_, cells.photo_side_, &Cells::put_photo_cell);
}

void Cells::start_decoding(Waiting& queue, int side, Put put) {
    // Emptying the queue lets the next waiting photo schedule a new callback, even while this
    // batch is being decoded.
    auto waiting = std::exchange(queue, {});
    if (waiting.empty() || !gui_.alive())
        return;
    jobs_.start([this, side, put, waiting = std::move(waiting)]() mutable {
        decode(std::move(waiting), side, put);
    });
}

void Cells::decode(Waiting waiting, int side, Put put) {
    std::vector<std::string> paths;
    for (const auto& w : waiting)
        paths.push_back(w.first);
    const unsigned n = threads_();
    const imaging::CellCacheUse cached{cache_, side == album_side_ ? cache::Cell::album
                                                                   : cache::Cell::strip};
    imaging::ThumbnailPool pool(paths, side, n ? n : imaging::decoding_threads(), 0,
                                {false, true, false, cached});
    std::vector<Pixels> batch;
    size_t done = 0;
    drain(
        pool, batch,
        [&](imaging::ThumbnailPool::Result r) {
            if (!r.error.empty())
                base::diagnose("cannot show", r.error);
            // Each result adds exactly one entry, failed ones included; otherwise the positions
            // counted by `done` would slip.
            batch.push_back(r.compact ? std::move(r.compact) : cannot_show(side));
        },
        [&] {
            gui_.run([&] {
                for (auto& pixels : batch) {
                    // Results are matched to photos by position, so they have to arrive in the
                    // order of `paths`. `done` carries on across batches: after a first batch of
                    // 8, the next starts at waiting[8].
                    const auto& [path, placeholder] = waiting[done++];
                    (this->*put)(path, placeholder, std::move(pixels));
                }
            });
            batch.clear();
        });
}

void Cells::put_album_cell(const std::string& path, const Pixels& placeholder, Pixels pixels) {
    auto it = album_pixels_.find(path);
    // The photo may have left the albums, or been given other pixels, while the worker was busy;
    // the late result is then dropped.
    if (it == album_pixels_.end() || it->second != placeholder)
        return;
    albums_.replace_pixels(placeholder, pixels);
    it->second = std::move(pixels);
}

void Cells::put_photo_cell(const std::string& path, const Pixels& placeholder, Pixels pixels) {
    // A placeholder is treated as a preview here, so album pixels scaled from it are replaced too.
    refine(path, placeholder, pixels);
}
