/*
 * Shows a row or column of thumbnails on a canvas and keeps Tk photos only for those in or near
 * the view. shown_ holds the thumbnails in order, by_item_ leads from a canvas item to its
 * thumbnail and by_pixels_ from a pixel buffer to the thumbnails showing it; insert() and remove()
 * keep the three in step. Both put off the work on later cells: they note the first stale index in
 * relayout_from_ and ask for one idle refresh(), which moves the cells, drops far photos and makes
 * near ones. Until then index_ and the item positions may be stale.
 */
#include "widgets/ThumbnailStrip.h"
#include "base/tuning.h"

#include "imaging/thumbnail_pool.h"

#include <algorithm>
#include <cmath>

// remove() clears strip_, so a second call does nothing, nor does a call after the strip itself is
// gone.
void Thumbnail::destroy() {
    if (strip_)
        strip_->remove(*this);
}

ThumbnailStrip::ThumbnailStrip(tk::Widget canvas, Geometry geometry, Handler press, Handler release)
    : canvas_(std::move(canvas)), geometry_(geometry), press_(std::move(press)),
      release_(std::move(release)), tag_(canvas_.interp().unique("thumb")),
      frame_tag_(canvas_.interp().unique("frame")), band_tag_(canvas_.interp().unique("band")) {
    auto& in = canvas_.interp();
    pointer_cmd_ = tk::Command(in, tk::procedure([this](const std::vector<tk::Obj>& args) {
                                   tk::check_args(args, 5, "press|release x y rootX rootY");
                                   on_pointer(args[0].str() == "press", args);
                               }));
    idle_cmd_ = tk::Command(in, tk::procedure([this](const std::vector<tk::Obj>&) {
                                // Cleared before the refresh, not after, so that refresh() can ask
                                // for a further pass through view_changed().
                                refresh_pending_ = false;
                                refresh();
                            }));
    // Bound to the tag rather than to an item, so thumbnails inserted later answer to it as well.
    canvas_("bind", tag_, "<ButtonPress-1>", pointer_cmd_.script("press %x %y %X %Y"));
    canvas_("bind", tag_, "<ButtonRelease-1>", pointer_cmd_.script("release %x %y %X %Y"));
    // The wheel scrolls the strip a cell a notch (X11's Tk reports notches as buttons 4 and 5).
    wheel_cmd_ = tk::Command(in, tk::procedure([this](const std::vector<tk::Obj>& args) {
                                 tk::check_args(args, 1, "delta");
                                 const int delta = tk::to_int(canvas_.interp(), args[0]);
                                 // A positive delta scrolls towards the start: 240 gives -2 cells.
                                 // A fine-grained wheel that reports 30 would divide to 0, so a
                                 // step is at least one cell.
                                 scroll_cells(delta > 0 ? -std::max(1, delta / 120)
                                                        : std::max(1, -delta / 120));
                             }));
    canvas_.bind("<MouseWheel>", wheel_cmd_, "%D");
    canvas_.bind("<Button-4>", wheel_cmd_, "120");
    canvas_.bind("<Button-5>", wheel_cmd_, "-120");
    update_scrollregion();
}

// Callers may hold thumbnails longer than the strip lives. Clearing strip_ keeps their destroy()
// from reaching a strip that is gone, and their photos are released here.
ThumbnailStrip::~ThumbnailStrip() {
    for (auto& t : shown_) {
        t->strip_ = nullptr;
        t->photo_.reset();
    }
    with_photo_.clear();
    // "after cancel" finds the pending call by its script, so this must be the same text that
    // view_changed() scheduled.
    if (refresh_pending_)
        tk::try_call("cancelling a strip refresh",
                     [&] { canvas_.interp().call("after", "cancel", idle_cmd_.name()); });
}

std::shared_ptr<Thumbnail> ThumbnailStrip::append(const std::string& image_path, Pixels compact) {
    return insert(shown_.size(), image_path, std::move(compact));
}

std::shared_ptr<Thumbnail> ThumbnailStrip::insert(size_t index, const std::string& image_path,
                                                  Pixels compact) {
    index = std::min(index, shown_.size());
    auto t = std::make_shared<Thumbnail>();
    t->strip_ = this;
    t->image_path_ = image_path;
    t->compact_ = std::move(compact);
    if (t->compact_)
        by_pixels_.emplace(t->compact_.get(), t.get());
    // The item starts at 0, 0 without a picture; place() moves it and refresh() gives it a photo
    // if it is near the view.
    t->item_ = tk::to_int(canvas_.interp(),
                          canvas_("create", "image", 0, 0, "-anchor", "nw", "-tags", tag_));
    by_item_[t->item_] = t;
    shown_.insert(shown_.begin() + static_cast<std::ptrdiff_t>(index), t);
    place(index);
    // Those after it move along at the next idle moment, as after a removal.
    if (index + 1 < shown_.size())
        relayout_from_ = std::min(relayout_from_, index + 1);
    update_scrollregion();
    view_changed();
    return t;
}

// With side 100, border 2 and padding 5 a cell is 104, so ten thumbnails take 1040 along the strip
// and 114 across. Padding counts only across; neighbouring cells touch.
std::pair<int, int> ThumbnailStrip::extent() const {
    const int cell = geometry_.side + 2 * geometry_.border;
    const int across = cell + 2 * geometry_.padding;
    const int along = static_cast<int>(shown_.size()) * cell;
    if (geometry_.direction == Direction::LeftToRight)
        return {along, across};
    return {across, along};
}

size_t ThumbnailStrip::photo_count() const {
    return with_photo_.size();
}

// Swaps one pixel buffer for another in each thumbnail that shares it, matched by the buffer's
// address and not its content. Only thumbnails that have a photo are redrawn now; the others
// expand the new pixels when refresh() reaches them. `shown` may carry the expanded picture; when
// it is null, the first redraw expands it once for all of them.
void ThumbnailStrip::replace_pixels(const Pixels& old, const Pixels& now, const cv::Mat* shown) {
    if (!old || !now || old == now)
        return;
    auto [from, to] = by_pixels_.equal_range(old.get());
    std::vector<Thumbnail*> showing;
    for (auto it = from; it != to; ++it)
        showing.push_back(it->second);
    // The thumbnails are collected first because this ends the iterators, and the loop below adds
    // to the same map.
    by_pixels_.erase(from, to);
    for (Thumbnail* t : showing) {
        t->compact_ = now;
        by_pixels_.emplace(now.get(), t);
    }
    // Declared outside the loop because `shown` points to it on later rounds.
    cv::Mat expanded;
    for (Thumbnail* t : showing) {
        if (!t->photo_)
            continue;
        if (!shown) {
            expanded = imaging::expand(*now);
            shown = &expanded;
        }
        t->photo_->put(shown->data, shown->cols, shown->rows, shown->step[0]);
    }
}

// Other thumbnails may share the buffer, so only the entry of this one goes. It must go before
// compact_ is reset, which supplies the key; an entry left behind would hand replace_pixels() a
// pointer to a dead thumbnail.
void ThumbnailStrip::forget_pixels(Thumbnail& t) {
    if (!t.compact_)
        return;
    auto [from, to] = by_pixels_.equal_range(t.compact_.get());
    for (auto it = from; it != to; ++it)
        if (it->second == &t) {
            by_pixels_.erase(it);
            break;
        }
    t.compact_.reset();
}

// Sets index_ together with the position. With cell 104, border 2 and padding 5, index 3 lies at 3
// * 104 + 2 = 314 along and 7 across. The frame moves along when this is the marked thumbnail.
void ThumbnailStrip::place(size_t index) {
    const int cell = geometry_.side + 2 * geometry_.border;
    int along = static_cast<int>(index) * cell + geometry_.border;
    int across = geometry_.padding + geometry_.border;
    auto& t = *shown_[index];
    t.index_ = index;
    if (geometry_.direction == Direction::LeftToRight)
        canvas_("coords", t.item_, along, across);
    else
        canvas_("coords", t.item_, across, along);
    if (marked_.lock().get() == &t)
        place_frame();
}

// Null, a destroyed thumbnail or one of another strip clears the mark.
void ThumbnailStrip::mark(const std::shared_ptr<Thumbnail>& t) {
    marked_ = t && !t->destroyed() && t->strip_ == this ? t : nullptr;
    place_frame();
}

void ThumbnailStrip::place_frame() {
    auto t = marked_.lock();
    if (!t || t->destroyed()) {
        canvas_("delete", frame_tag_);
        return;
    }
    // The cell's outer edge, the frame drawn inside it (Tk centres a wide outline on its
    // coordinates): it covers the cell's border and the picture's outermost pixel.
    const int cell = geometry_.side + 2 * geometry_.border;
    const int width = scaled(frame_width);
    const double inset = width / 2.0;
    double along0 = static_cast<double>(t->index_) * cell + inset;
    double across0 = geometry_.padding + inset;
    // With cell 104 and a width of 4, the first cell's coordinates run from 2 to 102; the outline,
    // 2 pixels to each side of them, then fills 0 to 4 and 100 to 104.
    double along1 = along0 + cell - width;
    double across1 = across0 + cell - width;
    if (geometry_.direction == Direction::TopToBottom) {
        std::swap(along0, across0);
        std::swap(along1, across1);
    }
    if (tk::to_list(canvas_.interp(), canvas_("find", "withtag", frame_tag_)).empty())
        canvas_("create", "rectangle", along0, across0, along1, across1, "-outline", frame_colour,
                "-width", width, "-tags", frame_tag_);
    else
        canvas_("coords", frame_tag_, along0, across0, along1, across1);
    canvas_("raise", frame_tag_);
}

// Draws the given runs and removes those no longer given. An unchanged band moves over to `drawn`
// with its canvas item, so only the differences are created or deleted.
void ThumbnailStrip::set_bands(const std::vector<Band>& bands) {
    const int cell = geometry_.side + 2 * geometry_.border;
    std::map<Band, int> drawn;
    for (const Band& b : bands) {
        if (b.size == 0)
            continue;
        if (auto it = band_items_.find(b); it != band_items_.end()) {
            drawn.insert(band_items_.extract(it));
            continue;
        }
        // Just under the cells, a pixel short at each end so that neighbouring runs part.
        double along0 = static_cast<double>(b.first) * cell + 1;
        // With cell 104, a run of 3 cells from index 2 spans 209 to 519 and the next starts at
        // 521, a gap of 2 pixels.
        double along1 = static_cast<double>(b.first + b.size) * cell - 1;
        double across0 = geometry_.padding + cell;
        double across1 = across0 + scaled(band_width);
        if (geometry_.direction == Direction::TopToBottom) {
            std::swap(along0, across0);
            std::swap(along1, across1);
        }
        drawn[b] =
            tk::to_int(canvas_.interp(),
                       canvas_("create", "rectangle", along0, across0, along1, across1, "-fill",
                               band_colours[b.colour & 1], "-width", 0, "-tags", band_tag_));
    }
    // What is still in band_items_ was not asked for this time.
    for (const auto& [band, item] : band_items_)
        canvas_("delete", item);
    band_items_ = std::move(drawn);
}

void ThumbnailStrip::set_suggested(const std::vector<size_t>& cells) {
    const int cell = geometry_.side + 2 * geometry_.border;
    std::map<size_t, int> drawn;
    for (size_t index : cells) {
        if (auto it = suggestion_items_.find(index); it != suggestion_items_.end()) {
            drawn.insert(suggestion_items_.extract(it));
            continue;
        }
        // An index listed twice was taken over or drawn in an earlier round.
        if (drawn.count(index))
            continue;
        // A corner of the picture cut off (top right), inside the frame of the shown cell.
        const double inset = geometry_.border + scaled(frame_width);
        const int corner = scaled(suggestion_side);
        // With cell 104, inset 6, padding 5 and corner 20, index 1 gives the points (182, 11),
        // (202, 11) and (202, 31).
        const double right = static_cast<double>(index + 1) * cell - inset;
        const double top = geometry_.padding + inset;
        std::vector<double> xy = {right - corner, top, right, top, right, top + corner};
        // Swapping the coordinates, as for the bands, would put the triangle at the bottom left;
        // it is worked out anew to stay at the top right.
        if (geometry_.direction == Direction::TopToBottom) {
            const double along = static_cast<double>(index) * cell + inset;
            const double across = geometry_.padding + cell - inset;
            xy = {across - corner, along, across, along, across, along + corner};
        }
        drawn[index] =
            tk::to_int(canvas_.interp(), canvas_("create", "polygon", xy[0], xy[1], xy[2], xy[3],
                                                 xy[4], xy[5], "-fill", suggestion_colour,
                                                 "-outline", "#000000", "-tags", band_tag_));
    }
    for (const auto& [index, item] : suggestion_items_)
        canvas_("delete", item);
    suggestion_items_ = std::move(drawn);
    canvas_("raise", band_tag_);
}

// Rounds halves away from zero: 3 pixels at a scale of 1.5 become 5.
int ThumbnailStrip::scaled(int pixels) const {
    return static_cast<int>(std::lround(pixels * geometry_.scale));
}

// The first canvas coordinate in view and the length of the view along the strip. The window's
// size includes the inset at both ends: 804 with an inset of 2 leaves 800.
std::pair<double, int> ThumbnailStrip::view() const {
    const bool horizontal = geometry_.direction == Direction::LeftToRight;
    auto& in = canvas_.interp();
    // Inside the canvas's border and focus ring, where the scroll region starts.
    const int inset = tk::to_int(in, canvas_("cget", "-borderwidth")) +
                      tk::to_int(in, canvas_("cget", "-highlightthickness"));
    return {tk::to_double(in, canvas_(horizontal ? "canvasx" : "canvasy", inset)),
            canvas_.winfo(horizontal ? "width" : "height") - 2 * inset};
}

void ThumbnailStrip::scroll_to(double start) {
    const bool horizontal = geometry_.direction == Direction::LeftToRight;
    auto [w, h] = extent();
    const int length = horizontal ? w : h;
    // An empty strip has nowhere to scroll, and the division below needs a length.
    if (length <= 0)
        return;
    const double most = std::max(0.0, static_cast<double>(length - view().second));
    start = std::clamp(start, 0.0, most);
    // "moveto" takes a fraction of the scroll region: in a strip 5200 long, start 2600 becomes
    // 0.5.
    canvas_(horizontal ? "xview" : "yview", "moveto", start / length);
}

void ThumbnailStrip::see(const Thumbnail& t) {
    if (t.strip_ != this)
        return;
    // index_ may be stale after an insertion or a removal, and the target is computed from it.
    relayout();
    const int cell = geometry_.side + 2 * geometry_.border;
    const double first = static_cast<double>(t.index_) * cell;
    const double last = first + cell;
    auto [start, length] = view();
    if (first < start)
        scroll_to(first);
    else if (last > start + length)
        scroll_to(std::min(first, last - length));
}

void ThumbnailStrip::scroll_cells(int cells) {
    const int cell = geometry_.side + 2 * geometry_.border;
    scroll_to(view().first + static_cast<double>(cells) * cell);
}

void ThumbnailStrip::update_scrollregion() {
    auto [w, h] = extent();
    canvas_.configure("-scrollregion", tk::Obj::list(std::vector<tk::Obj>{0, 0, w, h}));
}

void ThumbnailStrip::remove(Thumbnail& t) {
    // Positions are stale while a re-layout is pending; a strip emptied from the front finds
    // each one first in line.
    auto it = shown_.end();
    if (t.index_ < shown_.size() && shown_[t.index_].get() == &t)
        it = shown_.begin() + static_cast<std::ptrdiff_t>(t.index_);
    else
        it = std::find_if(shown_.begin(), shown_.end(), [&](auto& p) { return p.get() == &t; });
    if (it == shown_.end())
        return;
    size_t index = static_cast<size_t>(it - shown_.begin());
    canvas_("delete", t.item_);
    if (marked_.lock().get() == &t) {
        marked_.reset();
        place_frame();
    }
    by_item_.erase(t.item_);
    // Tells drop_photo() that the canvas item is gone, so that it does not configure it. The
    // by_item_ entry had to go first, as this number is its key.
    t.item_ = -1;
    drop_photo(t);
    forget_pixels(t);
    t.strip_ = nullptr;
    // Keep the handle alive while we are inside its own destroy().
    auto keep = *it;
    shown_.erase(it);
    // The thumbnails after it move up at the next idle moment, once for any number of removals:
    // emptying a strip of thousands one by one stays linear.
    relayout_from_ = std::min(relayout_from_, index);
    update_scrollregion();
    view_changed();
}

void ThumbnailStrip::relayout() {
    for (size_t i = relayout_from_; i < shown_.size(); ++i)
        place(i);
    relayout_from_ = no_relayout;
}

// Any number of changes before the next idle moment share one refresh.
void ThumbnailStrip::view_changed() {
    if (refresh_pending_)
        return;
    refresh_pending_ = true;
    canvas_.interp().call("after", "idle", idle_cmd_.name());
}

ThumbnailStrip::Range ThumbnailStrip::wanted_range() const {
    auto& in = canvas_.interp();
    const bool horizontal = geometry_.direction == Direction::LeftToRight;
    const int cell = geometry_.side + 2 * geometry_.border;
    const double start = tk::to_double(in, canvas_(horizontal ? "canvasx" : "canvasy", 0));
    const int length = canvas_.winfo(horizontal ? "width" : "height");
    auto index = [&](double coordinate) {
        // Clamped before the conversion, since a negative double has no size_t value; positions
        // past the end give the size.
        return std::min(shown_.size(), static_cast<size_t>(std::max(0.0, coordinate / cell)));
    };
    // One view's worth on each side, so short scrolls find their photos ready.
    const double margin = std::max(length, cell * 4);
    Range r;
    // The ranges exclude their last index. With cell 104 and a view of 800 from 520, cells 5 to 12
    // are visible (5, 13) and the margin of 800 widens that to 0 to 20 (0, 21), fewer if the strip
    // ends earlier.
    r.first = index(start - margin);
    r.visible_first = index(start);
    r.visible_last = std::min(shown_.size(), index(start + length) + 1);
    r.last = std::min(shown_.size(), index(start + length + margin) + 1);
    return r;
}

void ThumbnailStrip::drop_photo(Thumbnail& t) {
    if (!t.photo_)
        return;
    // The item lets go of the image before the photo is released; remove() has already deleted the
    // item and set -1.
    if (t.item_ >= 0)
        canvas_("itemconfigure", t.item_, "-image", "");
    t.photo_.reset();
    with_photo_.erase(std::remove(with_photo_.begin(), with_photo_.end(), &t), with_photo_.end());
}

void ThumbnailStrip::refresh() {
    // Comes first because the photos to drop are chosen by index_.
    relayout();
    const Range r = wanted_range();
    // The listener must not remove thumbnails: r is already computed, and r.last could then pass
    // the end of shown_.
    if (view_listener_)
        view_listener_(r.visible_first, r.visible_last);
    // A copy, because drop_photo() erases from with_photo_ during the loop.
    auto far = with_photo_;
    for (Thumbnail* t : far)
        if (t->index_ < r.first || t->index_ >= r.last)
            drop_photo(*t);
    // What is in view first, then outward; a bounded number per pass, so that making photos
    // never holds up the event loop for long (the rest follows at the next idle moment).
    constexpr int per_pass = tuning::strip_photos_per_pass;
    int made = 0;
    auto make = [&](size_t i) {
        auto& t = *shown_[i];
        if (t.photo_)
            return;
        // The first thumbnail beyond the limit schedules the next pass and raises `made` past it,
        // so the rest return at once. Those that already have a photo do not count, so each pass
        // gets further.
        if (made == per_pass) {
            ++made;
            view_changed();
            return;
        }
        if (made > per_pass)
            return;
        cv::Mat px = imaging::expand(*t.compact_);
        t.photo_.emplace(canvas_.interp(), px.data, px.cols, px.rows, px.step[0]);
        canvas_("itemconfigure", t.item_, "-image", t.photo_->name());
        with_photo_.push_back(&t);
        ++made;
    };
    for (size_t i = r.visible_first; i < r.visible_last; ++i)
        make(i);
    // Alternates after and before the view: with 5 to 12 visible the order is 13, 4, 14, 3 and so
    // on, until both sides are used up.
    for (size_t d = 0; r.visible_last + d < r.last || d < r.visible_first - r.first; ++d) {
        if (r.visible_last + d < r.last)
            make(r.visible_last + d);
        if (d < r.visible_first - r.first)
            make(r.visible_first - 1 - d);
    }
}

void ThumbnailStrip::on_pointer(bool press, const std::vector<tk::Obj>& args) {
    auto& in = canvas_.interp();
    // Tk keeps the current item while a button is held, so a release after a drag goes to the
    // thumbnail that was pressed; the coordinates tell where the pointer is by then.
    auto current = tk::to_list(in, canvas_("find", "withtag", "current"));
    if (current.empty())
        return;
    auto it = by_item_.find(tk::to_int(in, current.front()));
    if (it == by_item_.end())
        return;
    // Holds the thumbnail for the length of the handler, even if the handler removes it from the
    // strip.
    auto t = it->second.lock();
    if (!t)
        return;
    PointerEvent ev{tk::to_int(in, args[1]), tk::to_int(in, args[2]), tk::to_int(in, args[3]),
                    tk::to_int(in, args[4])};
    (press ? press_ : release_)(t, ev);
}
