/*
 * Draws two photos at one shared zoom and centre and lets the pointer move them. An action changes
 * the shared view (zoom_, fx_, fy_), a pane's offset or a pane's photo, then draws through render,
 * at once or, for drags and resizes, once at idle. Pictures come through fetch: it takes the
 * finished decode from the viewer's worker, hold stores it and fills a pane waiting for it, and
 * the next one is asked for; full_arrived starts the next round. A pane without its picture is
 * drawn empty until then.
 */
#include "widgets/ComparePanes.h"

#include "imaging/geometry.h"
#include "imaging/preloader.h"
#include "widgets/ImageCanvas.h"
#include "widgets/MainWindow.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace {

// The keeper's, the challenger's and the picture asked ahead.
constexpr size_t held_pictures = 3;
constexpr double zoom_step = 1.04;
constexpr double min_zoom = 0.01;
constexpr double max_zoom = 4.0; // as the viewer's bound: 400 % of the photo's own size
constexpr const char* focus_colour = "#f0c000";
constexpr const char* background = "#aaa";

} // namespace

ComparePanes::ComparePanes(MainWindow& parent, ImageCanvas& viewer)
    : parent_(parent), viewer_(viewer), in_(parent.interp()) {
    const std::string keeper = viewer.image_path();
    if (keeper.empty())
        throw std::invalid_argument("no photo is shown");
    const long at = index_of(keeper);
    // keeper_.path is still empty here, so other_than_keeper skips nothing yet. Starting one past
    // the keeper's index is what leaves it out, and the comparison below catches a list that names
    // the same path twice.
    std::string challenger = other_than_keeper(at + 1, false);
    if (challenger.empty())
        challenger = other_than_keeper(at - 1, true);
    if (challenger.empty() || challenger == keeper)
        throw std::invalid_argument("no other photo to compare with");

    // Made before the panes, because their <Configure> binding schedules redraws through this
    // command.
    render_command_ = tk::Command(in_, tk::procedure([this](const auto&) { render_now(); }));
    keeper_ = make_pane(0);
    challenger_ = make_pane(0.5);
    keeper_.path = keeper;
    // The keeper's full picture is the viewer's, once the viewer has it.
    if (!viewer.full_pending() && !viewer.finer_pending() && !viewer.original_image().empty())
        hold(keeper, viewer.original_image());
    set_photo(keeper_, keeper);
    set_photo(challenger_, challenger);
    give_keys(Side::challenger);
    in_.call("update", "idletasks"); // the panes' sizes, for the first drawing
    fetch();
    render_both();
}

ComparePanes::~ComparePanes() {
    if (render_pending_)
        tk::try_call("cancelling a redraw",
                     [&] { in_.call("after", "cancel", render_command_.name()); });
    if (in_.has_main_window())
        for (auto* p : {&keeper_, &challenger_})
            tk::try_call("taking a compare pane away", [&] { p->canvas.destroy(); });
}

ComparePanes::Pane ComparePanes::make_pane(double relx) {
    Pane p;
    p.canvas = tk::Widget::create(in_, "canvas", viewer_.widget(), "-background", background,
                                  "-highlightthickness", 3, "-highlightbackground", background,
                                  "-borderwidth", 0);
    p.canvas.place("-relx", relx, "-rely", 0, "-relwidth", 0.5, "-relheight", 1);
    p.label = tk::Widget::create(in_, "label", p.canvas, "-background", background, "-padx", 4,
                                 "-pady", 0);
    p.label.place("-relx", 0.98, "-rely", 0.01, "-anchor", "ne");
    const Side side = relx == 0 ? Side::keeper : Side::challenger;
    auto pointer = [this](const std::vector<tk::Obj>& a) {
        tk::check_args(a, 2, "x y");
        return cv::Point(tk::to_int(in_, a[0]), tk::to_int(in_, a[1]));
    };
    // The reference is used by the bind right after it, before the next emplace_back can move the
    // vector's elements. Keep each pair together.
    auto& press = commands_.emplace_back(in_, tk::procedure([this, side, pointer](const auto& a) {
                                             const auto xy = pointer(a);
                                             on_press(side, xy.x, xy.y);
                                         }));
    p.canvas.bind("<ButtonPress-1>", press, "%x %y");
    auto& drag = commands_.emplace_back(in_, tk::procedure([this, side, pointer](const auto& a) {
                                            const auto xy = pointer(a);
                                            on_drag(side, xy.x, xy.y, false);
                                        }));
    p.canvas.bind("<B1-Motion>", drag, "%x %y");
    auto& alone = commands_.emplace_back(in_, tk::procedure([this, side, pointer](const auto& a) {
                                             const auto xy = pointer(a);
                                             on_drag(side, xy.x, xy.y, true);
                                         }));
    // Tk runs only the most specific binding that matches, so a drag with Shift comes here and not
    // to the plain drag above.
    p.canvas.bind("<Shift-B1-Motion>", alone, "%x %y");
    auto& wheel = commands_.emplace_back(in_, tk::procedure([this](const auto& a) {
                                             tk::check_args(a, 1, "delta");
                                             zoom(tk::to_int(in_, a[0]) > 0);
                                         }));
    p.canvas.bind("<MouseWheel>", wheel, "%D");
    // X11 reports the wheel as buttons 4 and 5. They pass a fixed delta to the same command, which
    // looks only at its sign: one zoom step for an event, whatever its size.
    p.canvas.bind("<Button-4>", wheel, "120");
    p.canvas.bind("<Button-5>", wheel, "-120");
    auto& resized =
        commands_.emplace_back(in_, tk::procedure([this](const auto&) { schedule_render(); }));
    p.canvas.bind("<Configure>", resized);
    return p;
}

long ComparePanes::index_of(const std::string& path) const {
    const auto& photos = parent_.all_photoes();
    const auto it = std::find(photos.begin(), photos.end(), path);
    return it == photos.end() ? -1 : static_cast<long>(it - photos.begin());
}

// `from` may lie outside the list: the loop then does not run and the empty result means no photo
// that way. For a path not in the list index_of gives -1, so a search forward from the next index
// begins at the first photo.
std::string ComparePanes::other_than_keeper(long from, bool back) const {
    const auto& photos = parent_.all_photoes();
    for (long i = from; i >= 0 && i < static_cast<long>(photos.size()); i += back ? -1 : 1)
        if (photos[static_cast<size_t>(i)] != keeper_.path)
            return photos[static_cast<size_t>(i)];
    return {};
}

void ComparePanes::set_photo(Pane& p, const std::string& path) {
    p.path = path;
    // Drops this pane's reference only. A cv::Mat shares its pixels by count, so the copy in held_
    // keeps them and no picture is copied when panes change photos.
    p.full.release();
    for (const auto& [held, full] : held_)
        if (held == path)
            p.full = full;
}

void ComparePanes::hold(const std::string& path, cv::Mat full) {
    // A path is held once at most; held again, it becomes the newest.
    std::erase_if(held_, [&](const auto& h) { return h.first == path; });
    held_.emplace_back(path, full);
    // The oldest goes, unless a pane shows it.
    while (held_.size() > held_pictures) {
        // The search runs from the oldest. With four pictures held and two of them in the panes,
        // the older of the other two goes.
        auto drop = std::find_if(held_.begin(), held_.end(), [&](const auto& h) {
            return h.first != keeper_.path && h.first != challenger_.path;
        });
        if (drop == held_.end())
            break;
        held_.erase(drop);
    }
    for (auto* p : {&keeper_, &challenger_})
        if (p->path == path && p->full.empty())
            p->full = full;
}

bool ComparePanes::holds(const std::string& path) const {
    return std::any_of(held_.begin(), held_.end(), [&](const auto& h) { return h.first == path; });
}

void ComparePanes::give_keys(Side side) {
    focus_ = side;
    // The keyboard focus is on the main window's root, not on a canvas, and Tk then draws the
    // highlight ring in -highlightbackground. Only the colour changes, so the pane keeps its size.
    keeper_.canvas.configure("-highlightbackground",
                             side == Side::keeper ? focus_colour : background);
    challenger_.canvas.configure("-highlightbackground",
                                 side == Side::challenger ? focus_colour : background);
}

bool ComparePanes::step(bool back) {
    const auto next = other_than_keeper(index_of(challenger_.path) + (back ? -1 : 1), back);
    if (next.empty())
        return false;
    back_ = back;
    set_photo(challenger_, next);
    fetch();
    // When the new photo is not held yet this clears the pane, so the previous photo does not
    // stand under the new caption; full_arrived draws it later. The offset is left as it is.
    render(challenger_);
    update_captions();
    return true;
}

void ComparePanes::promote() {
    const std::string was = keeper_.path;
    keeper_.path = challenger_.path;
    keeper_.full = challenger_.full;
    const long at = index_of(keeper_.path);
    // With photos a b c d, keeper a and challenger b, b becomes the keeper and c the challenger,
    // and fetch can ask for d ahead. With only a and b the search back finds a, and the two change
    // places.
    std::string next = other_than_keeper(at + 1, false);
    if (next.empty())
        next = other_than_keeper(at - 1, true);
    set_photo(challenger_, next.empty() ? was : next);
    back_ = false;
    fetch();
    render_both();
}

bool ComparePanes::photo_left(Side side, size_t index) {
    const long at = static_cast<long>(index);
    if (side == Side::keeper) {
        // Not done through promote, which may fall back on the old keeper: that photo has left the
        // list.
        keeper_.path = challenger_.path;
        keeper_.full = challenger_.full;
        const long k = index_of(keeper_.path);
        std::string next = other_than_keeper(k + 1, false);
        if (next.empty())
            next = other_than_keeper(k - 1, true);
        // On false the keeper has already changed while the challenger's pane has not, so the
        // panes are not fit for further use.
        if (next.empty())
            return false;
        set_photo(challenger_, next);
    } else {
        // The photo that followed it, else the one before.
        std::string next = other_than_keeper(at, false);
        if (next.empty())
            next = other_than_keeper(at - 1, true);
        if (next.empty())
            return false;
        set_photo(challenger_, next);
    }
    fetch();
    render_both();
    return true;
}

// While zoom_ is 0 each pane has its own factor, so photos of different sizes both fill their
// panes. A result of 0 means that the fit is wanted but there is no picture to fit, and callers
// test for it.
double ComparePanes::zoom_of(const Pane& p) const {
    if (zoom_ > 0 || p.full.empty())
        return zoom_;
    const int W = std::max(1, p.canvas.winfo("width"));
    const int H = std::max(1, p.canvas.winfo("height"));
    return imaging::fit(p.full.cols, p.full.rows, W, H).factor;
}

void ComparePanes::zoom(bool in) {
    double z = zoom_;
    if (z <= 0) {
        // Leaving the fit, both panes take the factor of the pane with the keys, or the keeper's
        // while that pane is empty. A fit of 0.25 there becomes 0.26 on both.
        const Pane& p = pane(focus_).full.empty() ? keeper_ : pane(focus_);
        z = zoom_of(p);
        if (z <= 0)
            return; // no picture yet
    }
    zoom_ = std::clamp(in ? z * zoom_step : z / zoom_step, min_zoom, max_zoom);
    loupe_ = false;
    render_both();
}

void ComparePanes::loupe() {
    if (loupe_) {
        fit();
        return;
    }
    // The photo point under the pointer, in the pane it is over.
    const auto xy = tk::to_list(in_, in_.call("winfo", "pointerxy", viewer_.widget().path()));
    const int xr = tk::to_int(in_, xy.at(0)), yr = tk::to_int(in_, xy.at(1));
    if (const auto side = pane_at(xr, yr)) {
        const Pane& p = pane(*side);
        const double z = zoom_of(p);
        if (z > 0) {
            // Distances from the pane's centre. For a photo 4000 wide fitted at 0.25, centred and
            // without offset, a pointer 100 to the right is over column 2000 + 400 = 2400. At 100
            // % the centre must be column 2300, so fx_ becomes 0.575.
            const double px = xr - p.canvas.winfo("rootx") - p.canvas.winfo("width") / 2.0;
            const double py = yr - p.canvas.winfo("rooty") - p.canvas.winfo("height") / 2.0;
            const double w = p.full.cols, h = p.full.rows;
            // That point under the pointer: the centre moves by the pointer's distance from it.
            const double u = fx_ * w - p.offset.x / z + px / z;
            const double v = fy_ * h - p.offset.y / z + py / z;
            fx_ = std::clamp((u - px + p.offset.x) / w, 0.0, 1.0);
            fy_ = std::clamp((v - py + p.offset.y) / h, 0.0, 1.0);
        }
    }
    zoom_ = 1;
    loupe_ = true;
    render_both();
}

void ComparePanes::fit() {
    // The 0 is kept instead of a factor worked out here, so every drawing fits the photo to the
    // size its pane has then.
    zoom_ = 0;
    loupe_ = false;
    fx_ = fy_ = 0.5;
    keeper_.offset = challenger_.offset = {};
    render_both();
}

std::optional<ComparePanes::Side> ComparePanes::pane_at(int x_root, int y_root) const {
    for (const Side side : {Side::keeper, Side::challenger}) {
        const auto& c = pane(side).canvas;
        const int x = x_root - c.winfo("rootx"), y = y_root - c.winfo("rooty");
        // The far edges are excluded, so a pixel on the border between the panes belongs to one of
        // them only.
        if (x >= 0 && y >= 0 && x < c.winfo("width") && y < c.winfo("height"))
            return side;
    }
    return std::nullopt;
}

void ComparePanes::on_press(Side side, int x, int y) {
    // As on the viewer: the keys act on photos again, and this pane has them.
    in_.call("focus", parent_.root().path());
    give_keys(side);
    drag_from_ = {x, y};
}

void ComparePanes::on_drag(Side side, int x, int y, bool alone) {
    // The movement since the last event, not since the press: drag_from_ moves on each time, and
    // the steps add up.
    const cv::Point d = cv::Point(x, y) - drag_from_;
    drag_from_ = {x, y};
    Pane& p = pane(side);
    if (alone) {
        // In screen pixels, so a later zoom does not scale it.
        p.offset += cv::Point2d(d.x, d.y);
    } else {
        const double z = zoom_of(p);
        if (z <= 0)
            return;
        // A photo 4000 wide at 0.25 covers 1000 screen pixels; dragged 100 to the right, its
        // centre goes from 0.5 to 0.4. As a fraction, the same change moves a photo of another
        // size in proportion.
        fx_ = std::clamp(fx_ - d.x / (z * p.full.cols), 0.0, 1.0);
        fy_ = std::clamp(fy_ - d.y / (z * p.full.rows), 0.0, 1.0);
    }
    schedule_render();
}

void ComparePanes::render(Pane& p) {
    const int W = p.canvas.winfo("width");
    const int H = p.canvas.winfo("height");
    const double z = zoom_of(p);
    cv::Rect visible;
    double x0 = 0, y0 = 0;
    if (!p.full.empty() && W > 1 && H > 1 && z > 0) {
        const double w = p.full.cols, h = p.full.rows;
        // The photo's top left in the pane, in whole pixels so that 100 % maps pixel to pixel.
        x0 = std::round(W / 2.0 - (fx_ * w) * z + p.offset.x);
        y0 = std::round(H / 2.0 - (fy_ * h) * z + p.offset.y);
        const cv::Rect picture(static_cast<int>(x0), static_cast<int>(y0),
                               std::max(1, static_cast<int>(std::lround(w * z))),
                               std::max(1, static_cast<int>(std::lround(h * z))));
        // A photo 4000 wide at 0.25, centred in a pane 800 wide, starts at 400 - 500 = -100 and
        // ends at 900; only the 800 columns in the pane are drawn.
        visible = picture & cv::Rect(0, 0, W, H);
    }
    // Also taken while the pane has no real size: Tk reports a width of 1 before layout.
    if (visible.empty()) {
        if (p.item)
            p.canvas("delete", *p.item);
        p.item.reset();
        p.photo.reset();
        p.shown.release();
        return;
    }
    cv::Mat part;
    const double s = 1 / z;
    if (z >= 1) {
        // Pixel centres to pixel centres, as the viewer's zoom maps them.
        const cv::Matx23d to_source(s, 0, (visible.x - x0 + 0.5) * s - 0.5, 0, s,
                                    (visible.y - y0 + 0.5) * s - 0.5);
        // WARP_INVERSE_MAP says that the matrix leads from the pane to the photo. At 100 % the
        // shift (0 + 0.5) * 1 - 0.5 is 0, an exact copy; at 200 % it is -0.25, just outside the
        // photo, where the replicated border fills in.
        cv::warpAffine(p.full, part, to_source, visible.size(),
                       cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    } else {
        // Shrinking: the area of the photo in view, averaged.
        cv::Rect source(static_cast<int>(std::floor((visible.x - x0) * s)),
                        static_cast<int>(std::floor((visible.y - y0) * s)),
                        static_cast<int>(std::ceil(visible.width * s)),
                        static_cast<int>(std::ceil(visible.height * s)));
        // Rounded outwards, the area can pass the photo's edge by a pixel, and taking a part of a
        // cv::Mat beyond its bounds throws. At 0.25, 100 pane pixels take 400 photo pixels.
        source &= cv::Rect(0, 0, p.full.cols, p.full.rows);
        if (source.empty())
            return;
        cv::resize(p.full(source), part, visible.size(), 0, 0, cv::INTER_AREA);
    }
    tk::Photo photo(in_, part.data, part.cols, part.rows, part.step);
    const int item = tk::to_int(in_, p.canvas("create", "image", visible.x, visible.y, "-anchor",
                                              "nw", "-image", photo.name()));
    // The old item goes only once the new one exists, so a failure above leaves the last drawing
    // in place. Its photo is replaced after that, when no item uses it any more.
    if (p.item)
        p.canvas("delete", *p.item);
    p.item = item;
    p.photo = std::move(photo);
    p.shown = std::move(part);
    p.at = visible.tl();
    p.canvas("raise", "all");
}

void ComparePanes::render_both() {
    // A drawing made now covers the one scheduled. Tcl finds the idle callback by its script text,
    // so no id is kept; when this runs from that callback there is nothing left to cancel, which
    // Tcl accepts.
    if (render_pending_) {
        render_pending_ = false;
        in_.call("after", "cancel", render_command_.name());
    }
    render(keeper_);
    render(challenger_);
    update_captions();
}

void ComparePanes::render_now() {
    render_both();
}

void ComparePanes::schedule_render() {
    // Many drag events before the next idle moment lead to one drawing, which uses the latest
    // position.
    if (render_pending_)
        return;
    render_pending_ = true;
    in_.call("after", "idle", render_command_.name());
}

std::string ComparePanes::caption(Side side) const {
    const Pane& p = pane(side);
    const long k = index_of(p.path);
    std::string text;
    // The index counts from 0 and the caption from 1: the third of 12 as keeper reads "3/12 a.jpg
    // 保留". A photo no longer in the list shows its name alone.
    if (k >= 0)
        text = std::to_string(k + 1) + "/" + std::to_string(parent_.all_photoes().size()) + " ";
    text += std::filesystem::path(p.path).filename().string();
    if (side == Side::keeper)
        text += " 保留";
    return text;
}

void ComparePanes::update_captions() {
    for (const Side side : {Side::keeper, Side::challenger})
        pane(side).label.configure("-text", caption(side));
}

void ComparePanes::full_arrived() {
    try {
        // Noted before fetch fills the panes, so that only a pane that has just received its
        // picture is drawn; one decoded ahead draws nothing.
        const bool keeper_was = keeper_.full.empty(), challenger_was = challenger_.full.empty();
        fetch();
        if (keeper_was && !keeper_.full.empty())
            render(keeper_);
        if (challenger_was && !challenger_.full.empty())
            render(challenger_);
    } catch (const std::exception& e) {
        std::cerr << "comparing photos: " << e.what() << std::endl;
    }
}

void ComparePanes::fetch() {
    // The viewer's own full decode of the keeper comes first; its picture is the keeper's.
    if (viewer_.full_pending() || viewer_.finer_pending())
        return;
    // The viewer may show another photo than the keeper after promote, so its picture is taken
    // only when the paths agree.
    if (!holds(viewer_.image_path()) && viewer_.image_path() == keeper_.path &&
        !viewer_.original_image().empty())
        hold(keeper_.path, viewer_.original_image());
    auto& worker = viewer_.preloader();
    // A picture asked for before a step is still taken and held, even if no pane wants it now;
    // only then can the next be asked for.
    if (asked_) {
        if (worker.full_pending(*asked_))
            return; // one decode at a time
        auto full = worker.take_full(*asked_, asked_stamp_, false);
        if (full && !full->original.empty())
            hold(*asked_, std::move(full->original));
        else {
            // Not asked for again: its pane stays empty.
            failed_.push_back(*asked_);
            std::cerr << *asked_ << ": cannot be decoded for comparing" << std::endl;
        }
        asked_.reset();
    }
    const std::string ahead =
        other_than_keeper(index_of(challenger_.path) + (back_ ? -1 : 1), back_);
    // The order is the priority: the first one neither held nor failed is asked for, and the rest
    // wait for the next call. These are at most three, as many as held_ keeps. `ahead` is empty at
    // the end of the list.
    for (const std::string& want : {keeper_.path, challenger_.path, ahead}) {
        if (want.empty() || holds(want) ||
            std::find(failed_.begin(), failed_.end(), want) != failed_.end())
            continue;
        asked_ = want;
        // Kept with the path, because take_full is given the same stamp as the request.
        asked_stamp_ = base::FileStamp::of(want).value_or(base::FileStamp{});
        worker.request_full(*asked_, asked_stamp_);
        return;
    }
}
