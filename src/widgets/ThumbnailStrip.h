// A strip of square thumbnails drawn as canvas image items at computed coordinates.
//
// X11 windows have 16-bit coordinates, so a frame of packed labels shows the wrong thumbnails
// once it is wider than about 32,768 pixels. Canvas items have no such limit. Only the
// thumbnails in or near the view own a Tk photo image; the others keep a compact copy of their
// pixels, so a strip of ten thousand photos stays small.
#pragma once

#include "tk/interp.h"
#include "tk/photo.h"
#include "tk/widget.h"

#include <opencv2/core.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class ThumbnailStrip;

// Pointer position of a press or release: in the widget (x, y) and on the screen (root).
struct PointerEvent {
    int x = 0;
    int y = 0;
    int x_root = 0;
    int y_root = 0;
};

// One thumbnail of a strip. It stays valid after it is destroyed (lists may hold it until they
// are emptied); destroying it again does nothing.
class Thumbnail {
  public:
    const std::string& image_path() const { return image_path_; }
    bool destroyed() const { return strip_ == nullptr; }
    // Removes it from its strip; the thumbnails after it close the gap.
    void destroy();
    // The canvas item that shows it, or -1 once destroyed.
    int item() const { return item_; }
    // Whether it owns a Tk photo image right now (only near the view).
    bool has_photo() const { return photo_.has_value(); }
    // The compact pixels it shows (null once destroyed).
    const std::shared_ptr<const std::vector<unsigned char>>& pixels() const { return compact_; }

  private:
    friend class ThumbnailStrip;
    ThumbnailStrip* strip_ = nullptr;
    std::string image_path_;
    int item_ = -1;
    size_t index_ = 0;                                          // position in the strip
    std::shared_ptr<const std::vector<unsigned char>> compact_; // the pixels while out of view
    std::optional<tk::Photo> photo_;
};

class ThumbnailStrip {
  public:
    enum class Direction { LeftToRight, TopToBottom };
    struct Geometry {
        Direction direction = Direction::LeftToRight;
        int side = 120;   // thumbnails are side x side pixels
        int border = 2;   // around each thumbnail, as a Tk label's border
        int padding = 0;  // left and right of each thumbnail
        double scale = 1; // the frame, bands and corner marks are drawn this much larger
    };
    using Handler = std::function<void(const std::shared_ptr<Thumbnail>&, const PointerEvent&)>;

    // Draws on `canvas`, whose scroll command must call view_changed(). `press` and `release`
    // receive left-button events on a thumbnail.
    ThumbnailStrip(tk::Widget canvas, Geometry geometry, Handler press, Handler release);
    ~ThumbnailStrip();
    ThumbnailStrip(const ThumbnailStrip&) = delete;
    ThumbnailStrip& operator=(const ThumbnailStrip&) = delete;

    using Pixels = std::shared_ptr<const std::vector<unsigned char>>;
    // Appends a thumbnail at the end of the strip from its compact pixels (imaging::compact of
    // a side x side B,G,R picture), which may be shared with other thumbnails of the same photo.
    std::shared_ptr<Thumbnail> append(const std::string& image_path, Pixels compact);
    // The same at position `index` (at most the number shown); the thumbnails from there on
    // move along by one.
    std::shared_ptr<Thumbnail> insert(size_t index, const std::string& image_path, Pixels compact);
    // The thumbnails not destroyed, in strip order.
    const std::vector<std::shared_ptr<Thumbnail>>& shown() const { return shown_; }
    // The strip's full extent in canvas coordinates: {width, height}.
    std::pair<int, int> extent() const;
    // Number of Tk photo images the strip holds right now.
    size_t photo_count() const;
    // Every thumbnail that shows `old` shows `now` from here on, on screen at once. `shown`, if
    // given, is `now` expanded already (saves the expansion for thumbnails in view).
    void replace_pixels(const Pixels& old, const Pixels& now, const cv::Mat* shown = nullptr);
    // `listener(first, last)` hears the thumbnail indices [first, last) in view whenever the
    // strip follows the view.
    void on_view(std::function<void(size_t first, size_t last)> listener) {
        view_listener_ = std::move(listener);
    }

    // Frames `t`'s cell (null: none) with a frame of frame_width pixels in frame_colour, which
    // no other cell has; the frame stays on it as the strip changes, until it is destroyed.
    void mark(const std::shared_ptr<Thumbnail>& t);
    std::shared_ptr<Thumbnail> marked() const { return marked_.lock(); }
    static constexpr const char* frame_colour = "#ff8000";
    static constexpr int frame_width = 3; // at scale 1, as band_width and suggestion_side
    // Runs of cells marked by a band of band_width pixels under them (bursts): cells [first,
    // first + size) in band_colours[colour], which no other mark has. Replaces the bands drawn
    // before; those that stay as they were are left alone, so that a strip that grows at its end
    // costs only its new bands.
    struct Band {
        size_t first = 0;
        size_t size = 0;
        int colour = 0; // 0 or 1
        auto operator<=>(const Band&) const = default;
    };
    void set_bands(const std::vector<Band>& bands);
    static constexpr const char* band_colours[2] = {"#2f6fdf", "#19a974"};
    static constexpr int band_width = 4;
    // A small corner mark in suggestion_colour, which no other mark has, on the cells at these
    // places (the sharpest frame of each burst); replaces the marks drawn before.
    void set_suggested(const std::vector<size_t>& cells);
    static constexpr const char* suggestion_colour = "#ff3cac";
    static constexpr int suggestion_side = 14;

    // Scrolls the view just enough to bring `t`'s whole cell into it (as far as it fits).
    void see(const Thumbnail& t);
    // Scrolls the view by `cells` cells along the strip (negative: back towards the start).
    void scroll_cells(int cells);
    // The view's start along the strip, in canvas pixels, and its length.
    std::pair<double, int> view() const;

    // To be called when the canvas view moved or the canvas was resized: photos follow the view
    // at the next idle moment.
    void view_changed();
    // Moves thumbnails into the gaps left by removed ones, makes photos for the thumbnails in or
    // near the view and drops those far from it, now.
    void refresh();

  private:
    friend class Thumbnail;
    void remove(Thumbnail& t);
    void drop_photo(Thumbnail& t);
    // Moves the thumbnails from relayout_from_ on to their places.
    void relayout();
    void place(size_t index);
    // Puts the frame around the marked cell, or takes it away when none is marked.
    void place_frame();
    // Moves the view's start to `start` canvas pixels along the strip, within the strip.
    void scroll_to(double start);
    void update_scrollregion();
    // Thumbnail indices: [first, last) want photos, [visible_first, visible_last) are in view.
    struct Range {
        size_t first = 0, visible_first = 0, visible_last = 0, last = 0;
    };
    Range wanted_range() const;
    void on_pointer(bool press, const std::vector<tk::Obj>& args);
    // `pixels` at the geometry's scale.
    int scaled(int pixels) const;

    tk::Widget canvas_;
    Geometry geometry_;
    Handler press_;
    Handler release_;
    std::function<void(size_t, size_t)> view_listener_;
    std::vector<std::shared_ptr<Thumbnail>> shown_;
    std::unordered_map<int, std::weak_ptr<Thumbnail>> by_item_;
    // The thumbnails by the pixels they show: replacing one photo's pixels in a strip of ten
    // thousand must not look at every thumbnail.
    std::unordered_multimap<const std::vector<unsigned char>*, Thumbnail*> by_pixels_;
    void forget_pixels(Thumbnail& t);
    std::vector<Thumbnail*> with_photo_; // the thumbnails that own a Tk photo now
    std::string tag_;
    tk::Command pointer_cmd_;
    tk::Command idle_cmd_;
    tk::Command wheel_cmd_;
    bool refresh_pending_ = false;
    std::weak_ptr<Thumbnail> marked_;
    std::string frame_tag_;
    std::map<Band, int> band_items_;         // the bands drawn, and their canvas items
    std::map<size_t, int> suggestion_items_; // likewise the corner marks, by cell
    std::string band_tag_;
    static constexpr size_t no_relayout = static_cast<size_t>(-1);
    size_t relayout_from_ = no_relayout;
};
