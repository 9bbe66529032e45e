// The cells of the photo strip and the album strip and the pixels they show. The pixels of a
// photo are held while a cell shows them, so that a photo moved between the strips needs no
// second decode; a cell whose pixels are not held shows a placeholder, and one that shows an
// embedded preview keeps it, until a decoder off the GUI thread has its exact thumbnail
// (decoding hundreds of photos on the GUI thread would freeze the window for seconds).
// GUI thread, except where said.
#pragma once

#include "app/BackgroundJobs.h"
#include "app/ClearedSelection.h"
#include "cache/CellCache.h"
#include "tk/gui_thread.h"
#include "widgets/ThumbnailStrip.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class Cells {
  public:
    using Pixels = ThumbnailStrip::Pixels;
    // Thumbnail sides of the two strips on a screen of 96 dpi.
    static constexpr int photo_side = 120;
    static constexpr int album_side = 100;
    static constexpr size_t at_end = static_cast<size_t>(-1);

    // `threads()` is the number of decoding threads (0: imaging::decoding_threads()).
    // `refined(from, to)` is told when photo-strip pixels `from` become `to` (a preview's exact
    // thumbnail came), for whoever keeps them. Exact cells are found in `cache` (may be null)
    // before a decoder is asked, and those decoded are kept there. The strips' cells are
    // `strip_side` and `album_side` pixels each way.
    Cells(tk::GuiThread& gui, BackgroundJobs& jobs, ThumbnailStrip& photos, ThumbnailStrip& albums,
          std::function<unsigned()> threads,
          std::function<void(const Pixels& from, const Pixels& to)> refined,
          std::shared_ptr<cache::CellCache> cache = nullptr, int strip_side = photo_side,
          int album_side = Cells::album_side);
    ~Cells();
    Cells(const Cells&) = delete;
    Cells& operator=(const Cells&) = delete;

    ThumbnailStrip& photo_strip() const { return photos_; }
    // The side of the photo strip's cells in this window (any thread).
    int strip_side() const { return photo_side_; }
    ThumbnailStrip& album_strip() const { return albums_; }
    const std::vector<std::shared_ptr<Thumbnail>>& photo_frame_labels() const {
        return photo_cells_;
    }
    const std::vector<std::shared_ptr<Thumbnail>>& album_frame_labels() const {
        return album_cells_;
    }

    // A photo-strip cell at `index` (counted in the strip): with the pixels held for the photo,
    // else a placeholder until its thumbnail is decoded.
    void add_photo(const std::string& path, size_t index = at_end);
    // A photo-strip cell showing `pixels`, which are held for the photo from now on.
    void put_photo(const std::string& path, Pixels pixels, size_t index = at_end);
    // The photo-strip pixels held for `path`, or null.
    Pixels photo_pixels(const std::string& path) const;
    // `path`'s cell shows `shown`, an embedded preview or a placeholder, until refine() gives
    // it the exact thumbnail; await_exact also hands it to a decoder.
    void preview_shown(const std::string& path, const Pixels& shown);
    void await_exact(const std::string& path, const Pixels& shown);
    // Shows the exact thumbnail `exact` of `path` wherever `preview` was shown: the photo strip,
    // and album-strip pixels made from it. `shown`, if given, is `exact` expanded.
    void refine(const std::string& path, const Pixels& preview, const Pixels& exact,
                const cv::Mat* shown = nullptr);

    // An album-strip cell at `index`, with the album pixels held, else made from the photo
    // strip's, else a placeholder until its thumbnail is decoded.
    void add_album(const std::string& path, size_t index = at_end);
    void clear_album_strip();
    // Lets go of the album-strip pixels of photos not in `used`.
    void keep_album_pixels_of(const std::unordered_set<std::string>& used);

    // Destroys every cell and forgets what was waiting for a decoder.
    void clear();
    // The cells and pixels a clearing takes, and what of them comes back at its undo: the
    // cells with their pixels, those that waited for their exact thumbnail waiting again.
    void keep(ClearedSelection& kept) const;
    void take_back(ClearedSelection& kept);

    // The cell of a photo that cannot be shown (its file is gone or damaged since): a dark
    // square with a red cross, `side` pixels each way; without the cross, the placeholder of a
    // cell whose pixels are on their way. Shared, made once for each side (any thread).
    static Pixels cannot_show(int side, bool crossed = true);
    // A placeholder of its own, so that only that cell takes the pixels decoded for it.
    static Pixels placeholder(int side);
    static bool is_placeholder(const Pixels& pixels, int side);
    // Album-strip pixels of `side` made from photo-strip pixels.
    static Pixels album_pixels_from(const Pixels& strip, int side);

  private:
    friend struct TestAccess; // tests/support/test_access.h
    // Cells shown with a placeholder until a decoder has their pixels: the photo and the
    // placeholder it shows.
    using Waiting = std::vector<std::pair<std::string, Pixels>>;
    using Put = void (Cells::*)(const std::string&, const Pixels&, Pixels);

    Pixels album_pixels_for(const std::string& path);
    // Every cell queued in one turn of the event loop goes to one decoder.
    void await_album(const std::string& path, const Pixels& placeholder);
    static void start_album_decoding(ClientData self);
    static void start_photo_decoding(ClientData self);
    void start_decoding(Waiting& queue, int side, Put put);
    // Decodes the thumbnails of `waiting` and hands each to `put` on the GUI thread; a photo
    // that cannot be decoded gets the cannot-show mark (worker).
    void decode(Waiting waiting, int side, Put put);
    // Puts decoded pixels in place of a cell's placeholder, unless the photo has left every
    // album or the window was emptied meanwhile.
    void put_album_cell(const std::string& path, const Pixels& placeholder, Pixels pixels);
    void put_photo_cell(const std::string& path, const Pixels& placeholder, Pixels pixels);

    tk::GuiThread& gui_;
    BackgroundJobs& jobs_;
    ThumbnailStrip& photos_;
    ThumbnailStrip& albums_;
    std::function<unsigned()> threads_;
    std::function<void(const Pixels&, const Pixels&)> refined_;
    std::shared_ptr<cache::CellCache> cache_;
    const int photo_side_;
    const int album_side_;
    std::vector<std::shared_ptr<Thumbnail>> photo_cells_;
    std::vector<std::shared_ptr<Thumbnail>> album_cells_;
    // The photo-strip pixels of each path while a cell shows them.
    std::unordered_map<std::string, std::weak_ptr<const std::vector<unsigned char>>> photo_pixels_;
    // Album-strip pixels of the photos in albums, so showing an album of thousands is quick.
    std::unordered_map<std::string, Pixels> album_pixels_;
    // Photo-strip pixels that are an embedded preview or a placeholder still waiting for the
    // exact thumbnail, and the photos whose album-strip pixels were made from one.
    std::unordered_map<std::string, std::weak_ptr<const std::vector<unsigned char>>> previews_;
    std::unordered_set<std::string> album_from_preview_;
    // Cells not yet handed to a decoder.
    Waiting album_waiting_;
    Waiting photo_waiting_;
};
