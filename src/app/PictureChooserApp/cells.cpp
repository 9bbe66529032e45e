// Cells that show a placeholder until their thumbnails are decoded off the GUI thread: album
// cells of photos whose pixels are not held, and photo-strip cells that come back from an album
// or a clearing without them. Decoding hundreds of photos on the GUI thread would freeze the
// window for seconds.
#include "app/PictureChooserApp.h"

#include "app/drain.h"
#include "imaging/decode.h"
#include "imaging/thumbnail_pool.h"

#include <iostream>
#include <utility>

using app_batches::drain;

// Copies the shared grey cell so that each call returns a pointer of its own. put_album_cell
// compares pointers, not contents, to tell whether a cell still waits for this very request.
ThumbnailStrip::Pixels PictureChooserApp::placeholder_pixels(int side) {
    return std::make_shared<const std::vector<unsigned char>>(*cannot_show_pixels(side, false));
}

// Compares the bytes, because every placeholder has its own pointer. Null pixels give false.
bool PictureChooserApp::is_placeholder(const ThumbnailStrip::Pixels& pixels, int side) {
    return pixels && *pixels == *cannot_show_pixels(side, false);
}

void PictureChooserApp::await_album_pixels(const std::string& image_path,
                                           const ThumbnailStrip::Pixels& placeholder) {
    // Only the first photo to enter an empty queue schedules the idle callback. An album of 300
    // photos filled in one go thus queues 300 entries but starts one decoding run.
    if (album_cells_waiting_.empty())
        Tcl_DoWhenIdle(start_album_decoding, this);
    album_cells_waiting_.emplace_back(image_path, placeholder);
}

void PictureChooserApp::await_exact_thumbnail(const std::string& image_path,
                                              const ThumbnailStrip::Pixels& shown) {
    // Waits as an embedded preview does: an album cell made from it follows the exact pixels.
    previews_[image_path] = shown;
    if (photo_cells_waiting_.empty())
        Tcl_DoWhenIdle(start_photo_decoding, this);
    // The queue entry shares ownership of the shown pixels, while previews_ only refers to them
    // weakly.
    photo_cells_waiting_.emplace_back(image_path, shown);
}

void PictureChooserApp::start_album_decoding(ClientData self) {
    auto& app = *static_cast<PictureChooserApp*>(self);
    app.start_decoding(app.album_cells_waiting_, album_thumb_side,
                       &PictureChooserApp::put_album_cell);
}

void PictureChooserApp::start_photo_decoding(ClientData self) {
    auto& app = *static_cast<PictureChooserApp*>(self);
    app.start_decoding(app.photo_cells_waiting_, photo_thumb_side,
                       &PictureChooserApp::put_photo_cell);
}

void PictureChooserApp::start_decoding(WaitingCells& queue, int side, PutCell put) {
    // Emptying the queue comes before the early return: a queue left filled would keep the next
    // photo from scheduling a callback.
    auto waiting = std::exchange(queue, {});
    if (waiting.empty() || !alive_)
        return;
    start_worker([this, side, put, waiting = std::move(waiting)]() mutable {
        decode_cells(std::move(waiting), side, put);
    });
}

void PictureChooserApp::decode_cells(WaitingCells waiting, int side, PutCell put) {
    std::vector<std::string> paths;
    for (const auto& w : waiting)
        paths.push_back(w.first);
    // An import_threads_ of 0 leaves the number to decoding_threads().
    const unsigned threads = import_threads_ ? import_threads_ : imaging::decoding_threads();
    imaging::ThumbnailPool pool(paths, side, threads, 0, {false, true});
    std::vector<ThumbnailStrip::Pixels> batch;
    size_t done = 0;
    drain(
        pool, batch,
        [&](imaging::ThumbnailPool::Result r) {
            if (!r.error.empty())
                std::cerr << "Cannot show " << r.error << std::endl;
            // A failed photo still adds an entry. Results are matched to waiting by position
            // alone, so a skipped one would shift all later pixels to the wrong photos.
            batch.push_back(r.compact ? std::move(r.compact) : cannot_show_pixels(side));
        },
        [&] {
            // done runs on across batches: after a first batch of 3, the next begins at
            // waiting[3]. The lambda uses batch by reference, so batch may be cleared only once
            // run has returned.
            gui_.run([&] {
                for (auto& pixels : batch) {
                    const auto& [path, placeholder] = waiting[done++];
                    (this->*put)(path, placeholder, std::move(pixels));
                }
            });
            batch.clear();
        });
}

void PictureChooserApp::put_album_cell(const std::string& image_path,
                                       const ThumbnailStrip::Pixels& placeholder,
                                       ThumbnailStrip::Pixels pixels) {
    auto it = album_thumbs_.find(image_path);
    // The entry may have been dropped or given other pixels during the decoding; the late result
    // is then discarded.
    if (it == album_thumbs_.end() || it->second != placeholder)
        return;
    // Must precede the move below, which leaves pixels null.
    album_strip_->replace_pixels(placeholder, pixels);
    it->second = std::move(pixels);
}

void PictureChooserApp::put_photo_cell(const std::string& image_path,
                                       const ThumbnailStrip::Pixels& placeholder,
                                       ThumbnailStrip::Pixels pixels) {
    refine_thumbnail(image_path, placeholder, pixels);
}
