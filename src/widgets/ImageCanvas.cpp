#include "widgets/ImageCanvas.h"
#include "base/tuning.h"

#include "base/diagnostics.h"
#include "imaging/decode.h"
#include "imaging/geometry.h"
#include "imaging/held_pictures.h"
#include "widgets/ColourTableHold.h"
#include "widgets/ControlFont.h"
#include "widgets/MainWindow.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

namespace {

cv::Mat fitted_copy(const cv::Mat& original, int width, int height) {
    cv::Mat out;
    cv::resize(original, out, cv::Size(width, height));
    return out;
}

} // namespace

ImageCanvas::ImageCanvas(MainWindow& parent_, const std::vector<tk::Obj>& options)
    : parent(parent_), in_(parent_.interp()) {
    auto& in = in_;
    std::vector<tk::Obj> words{"canvas", tk::Widget::child_path(in, ".")};
    words.insert(words.end(), options.begin(), options.end());
    in.evalv(words);
    canvas_ = tk::Widget(in, words[1].str());
    canvas_.pack("-fill", "both", "-expand", 1);
    colours_ = std::make_unique<ColourTableHold>(in, canvas_.path());

    const tk::Obj font = control_font(parent.settings());
    auto label = [&](const char* text, double rely) {
        auto w = tk::Widget::create(in, "label", canvas_, "-text", text, "-background", "#aaa",
                                    "-font", font);
        w.place("-relx", 0.01, "-rely", rely, "-relwidth", 0.07, "-relheight", 0.03);
        return w;
    };
    auto button = [&](const char* text, std::function<void()> fn, double relx, double rely,
                      double relheight) {
        auto& cmd = commands_.emplace_back(
            in, tk::procedure([fn = std::move(fn)](const std::vector<tk::Obj>&) { fn(); }));
        auto w = tk::Widget::create(in, "button", canvas_, "-text", text, "-background", "#aaa",
                                    "-font", font, "-command", cmd.name());
        w.place("-relx", relx, "-rely", rely, "-relwidth", 0.07, "-relheight", relheight);
        return w;
    };
    controls_.mouse_wheel_label = label("0%", 0.2);
    controls_.width_label = label("W:", 0.4);
    controls_.height_label = label("H:", 0.6);
    controls_.rotate_button = button(
        "Rotate", [this] { rotate_image(); }, 0.01, 0.8, 0.03);
    controls_.pre_button = button(
        "Previous", [this] { pre_image(); }, 0.2, 0.95, 0.04);
    controls_.next_button = button(
        "Next", [this] { next_image(); }, 0.4, 0.95, 0.04);
    controls_.autoplay_btn = button(
        "Play", [this] { auto_play(); }, 0.6, 0.95, 0.04);
    fitted_ = std::make_unique<FittedControls>(in, font);
    for (const auto* w : {&controls_.mouse_wheel_label, &controls_.width_label,
                          &controls_.height_label, &controls_.rotate_button, &controls_.pre_button,
                          &controls_.next_button, &controls_.autoplay_btn})
        fitted_->add(*w);

    auto pointer = [this](const std::vector<tk::Obj>& a) {
        tk::check_args(a, 2, "x y");
        return CanvasEvent{tk::to_int(in_, a[0]), tk::to_int(in_, a[1]), 0};
    };
    auto& press = commands_.emplace_back(
        in, tk::procedure([this, pointer](const auto& a) { on_button_press(pointer(a)); }));
    canvas_.bind("<ButtonPress-1>", press, "%x %y");
    auto& move = commands_.emplace_back(
        in, tk::procedure([this, pointer](const auto& a) { on_move(pointer(a)); }));
    canvas_.bind("<B1-Motion>", move, "%x %y");
    auto& wheel = commands_.emplace_back(in, tk::procedure([this](const auto& a) {
                                             tk::check_args(a, 1, "delta");
                                             CanvasEvent e;
                                             e.delta = tk::to_int(in_, a[0]);
                                             on_mousewheel(e);
                                         }));
    canvas_.bind("<MouseWheel>", wheel, "%D");
    // X11's Tk reports wheel notches as buttons 4 and 5.
    canvas_.bind("<Button-4>", wheel, "120");
    canvas_.bind("<Button-5>", wheel, "-120");

    play_command_ = tk::Command(in, tk::procedure([this](const auto&) { play(); }));
    render_command_ = tk::Command(in, tk::procedure([this](const auto&) { render_view(); }));
    // A larger window shows more of a zoomed picture than was drawn: draw what it reaches.
    auto& resized = commands_.emplace_back(in, tk::procedure([this](const auto&) {
                                               if (view_needs_render())
                                                   schedule_render();
                                           }));
    canvas_.bind("<Configure>", resized);

    held_ = std::make_unique<imaging::HeldPictures>();
    preloader_ = std::make_unique<imaging::Preloader>(
        decode_counts_, [this] { arrivals_.post([this] { full_arrived(); }); });
}

ImageCanvas::~ImageCanvas() {
    arrivals_.shutdown();
    // Each step on its own, so that one failure does not keep the others from running.
    if (play_id_)
        tk::try_call("stopping the slideshow", [&] { in_.call("after", "cancel", *play_id_); });
    if (render_pending_)
        tk::try_call("cancelling a redraw",
                     [&] { in_.call("after", "cancel", render_command_.name()); });
    // Once the main window is gone its bindings and the canvas went with it.
    if (in_.has_main_window()) {
        tk::try_call("destroying the viewer", [&] { canvas_.destroy(); });
    }
    colours_.reset();
    preloader_.reset();
}

void ImageCanvas::set_labels(int width, int height, const std::string& zoom) {
    set_label_texts("W:" + std::to_string(width), "H:" + std::to_string(height), zoom);
}

void ImageCanvas::set_label_texts(const std::string& width, const std::string& height,
                                  const std::string& zoom) {
    fitted_->set_text(controls_.height_label, height);
    fitted_->set_text(controls_.width_label, width);
    fitted_->set_text(controls_.mouse_wheel_label, zoom);
}

// Makes `picture` the displayed one, centred horizontally with its top on the canvas's top.
void ImageCanvas::show(cv::Mat picture, bool delete_all) {
    const cv::Size whole = picture.size();
    show_part(std::move(picture), whole, {0, 0}, delete_all);
}

// Shows `part`, the piece at `origin` of a picture `whole` large that is centred horizontally
// with its top on the canvas's top.
void ImageCanvas::show_part(cv::Mat part, cv::Size whole, cv::Point origin, bool delete_all) {
    tk::Photo photo(in_, part.data, part.cols, part.rows, part.step);
    image_ = std::move(part);
    image_tk_ = std::move(photo);
    shown_size_ = whole;
    part_origin_ = origin;
    canvas_("delete", notice_tag);
    if (delete_all)
        canvas_("delete", "all");
    else if (win_)
        canvas_("delete", *win_);
    const double x = imaging::x_gap(canvas_.winfo("width"), whole.width) + origin.x;
    win_ = tk::to_int(
        in_, canvas_("create", "image", x, origin.y, "-anchor", "nw", "-image", image_tk_->name()));
    shown_current_ = true;
    approximate_ = false;
}

imaging::ViewRect ImageCanvas::view_rect() const {
    auto& in = const_cast<tk::Interp&>(in_);
    return {tk::to_double(in, canvas_("canvasx", 0)), tk::to_double(in, canvas_("canvasy", 0)),
            canvas_.winfo("width"), canvas_.winfo("height")};
}

void ImageCanvas::render_view() {
    render_pending_ = false;
    if (original_.empty() || shown_size_.width <= 0 || shown_size_.height <= 0)
        return;
    const auto view = view_rect();
    const auto part = imaging::part_to_render(shown_size_.width, shown_size_.height, view,
                                              tuning::viewer_render_margin);
    if (part.width == shown_size_.width && part.height == shown_size_.height) {
        // All of it is in reach of the view: the whole picture, resized as the wheel always did.
        show(fitted_copy(original_, shown_size_.width, shown_size_.height), false);
        return;
    }
    // Only what the view can reach: the same bilinear mapping as resizing the whole picture
    // (pixel centres to pixel centres), evaluated for this piece alone.
    const double sx = static_cast<double>(original_.cols) / shown_size_.width;
    const double sy = static_cast<double>(original_.rows) / shown_size_.height;
    const cv::Matx23d to_source(sx, 0, (part.x + 0.5) * sx - 0.5, 0, sy, (part.y + 0.5) * sy - 0.5);
    cv::Mat piece;
    cv::warpAffine(original_, piece, to_source, cv::Size(part.width, part.height),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    show_part(std::move(piece), shown_size_, {part.x, part.y}, false);
}

void ImageCanvas::schedule_render() {
    // A burst of notches is drawn once, after the last of the events queued.
    if (render_pending_)
        return;
    render_pending_ = true;
    in_.call("after", "idle", render_command_.name());
}

void ImageCanvas::cancel_render() {
    if (!render_pending_)
        return;
    render_pending_ = false;
    in_.call("after", "cancel", render_command_.name());
}

bool ImageCanvas::view_needs_render() const {
    if (original_.empty() || image_.empty())
        return false;
    const auto part =
        imaging::part_to_render(shown_size_.width, shown_size_.height, view_rect(), 0);
    return part.x < part_origin_.x || part.y < part_origin_.y ||
           part.x + part.width > part_origin_.x + image_.cols ||
           part.y + part.height > part_origin_.y + image_.rows;
}

void ImageCanvas::show_exact_fit() {
    if (!approximate_ || original_.empty() || !shown_current_)
        return;
    show(fitted_copy(original_, new_width_, new_height_), false);
    held_->make_exact(image_path_, stamp_, image_);
}

void ImageCanvas::show_notice(const std::string& path, const std::string& why) {
    // The reason without the path that decoding errors start with: the line names the file.
    std::string reason = why;
    if (reason.starts_with(path + ": "))
        reason.erase(0, path.size() + 2);
    const std::string text =
        "无法显示 " + std::filesystem::path(path).filename().string() + "：" + reason;
    canvas_("delete", notice_tag);
    const int W = canvas_.winfo("width");
    const int H = canvas_.winfo("height");
    // In the middle of the window, wherever the view was panned to.
    const auto x = canvas_("canvasx", W / 2);
    const auto y = canvas_("canvasy", H / 2);
    const auto item = canvas_("create", "text", x, y, "-text", text, "-fill", "white", "-font",
                              control_font(parent.settings()), "-width", std::max(1, W * 4 / 5),
                              "-justify", "center", "-tags", notice_tag);
    auto box = tk::to_list(in_, canvas_("bbox", item));
    if (box.size() == 4) {
        const auto back =
            canvas_("create", "rectangle", tk::to_int(in_, box[0]) - 8, tk::to_int(in_, box[1]) - 4,
                    tk::to_int(in_, box[2]) + 8, tk::to_int(in_, box[3]) + 4, "-fill", "#333",
                    "-outline", "", "-tags", notice_tag);
        canvas_("lower", back, item);
    }
}

void ImageCanvas::load_image(const std::string& path) {
    try {
        load_or_throw(path);
    } catch (const std::exception& e) {
        // Said on the canvas, not in a box: a slideshow ends on it without waiting for the user.
        show_notice(path, e.what());
        tell_shown();
        throw;
    }
    tell_shown();
}

void ImageCanvas::tell_shown() {
    if (shown_listener_)
        shown_listener_();
}

void ImageCanvas::load_or_throw(const std::string& path) {
    // Taken before anything of the view changes; a locked zoom still to come goes on.
    std::optional<LockedView> locked;
    if (zoom_lock_)
        locked = zoomed_view();
    lock_pending_.reset();
    cancel_render();
    leave_loupe();
    loupe_pending_.reset();
    image_path_ = path;
    shown_current_ = false;
    full_pending_ = false;
    finer_pending_ = false;
    preview_size_.reset();
    turns_ = 0;
    original_.release();
    const int W = canvas_.winfo("width");
    const int H = canvas_.winfo("height");

    // The fitted picture is shown at once; when it was made without the full picture, that
    // follows from the worker.
    imaging::FitDecode decoded = fitted_picture(W, H);
    full_size_ = cv::Size(decoded.full_width, decoded.full_height);
    if (!decoded.picture.empty()) {
        original_ = decoded.picture;
        if (decoded.photo_width > 0)
            preview_size_ = cv::Size(decoded.full_width, decoded.full_height);
        // Never demosaiced here: the worker makes the finer picture while the preview shows.
        finer_pending_ = decoded.finer_follows;
        if (finer_pending_)
            preloader_->request_full(image_path_, stamp_);
    } else {
        full_pending_ = true;
        preloader_->request_full(image_path_, stamp_);
    }

    const auto f = imaging::fit(decoded.full_width, decoded.full_height, W, H);
    scale_factor_ = f.factor;
    new_width_ = f.width;
    new_height_ = f.height;
    if (new_width_ <= 0 || new_height_ <= 0) {
        // The reason goes on an empty canvas: over the previous photo, with its sizes still
        // beside it, it would read as that photo's.
        drop_shown_picture();
        throw ViewerError(image_path_, "a " + std::to_string(decoded.full_width) + " x " +
                                           std::to_string(decoded.full_height) +
                                           " picture is too elongated to fit a " +
                                           std::to_string(W) + " x " + std::to_string(H) +
                                           " canvas");
    }
    cv::Mat fitted = std::move(decoded.fitted);
    if (fitted.size() != cv::Size(new_width_, new_height_))
        fitted = fitted_copy(decoded.picture, new_width_, new_height_);
    decoded.picture.release();

    set_labels(new_width_, new_height_, imaging::fit_label(scale_factor_));
    show(std::move(fitted), false);
    approximate_ = decoded.approximate;
    keep_shown(W, H);
    prepare_next();
    if (locked) {
        lock_pending_ = locked;
        settle_full(false); // at once when the full picture is in already
    }
}

imaging::FitDecode ImageCanvas::fitted_picture(int W, int H) {
    imaging::FitDecode decoded;
    if (auto held = held_->find(image_path_, W, H)) {
        stamp_ = held->stamp;
        decoded.fitted = std::move(held->fitted);
        decoded.picture = std::move(held->full);
        decoded.full_width = held->full_width;
        decoded.full_height = held->full_height;
        decoded.approximate = held->approximate;
        return decoded;
    }
    auto ready = preloader_->take_ahead(image_path_);
    if (ready && (ready->W == W && ready->H == H)) {
        stamp_ = ready->stamp;
        return std::move(ready->decoded);
    }
    ready.reset();
    stamp_ = base::FileStamp::of(image_path_).value_or(base::FileStamp{});
    // Leaves the full picture empty when the file cannot be decoded.
    return preloader_->fit_now(image_path_, W, H);
}

void ImageCanvas::keep_shown(int W, int H) {
    // A photo decoded whole on the way (a PNG, a small JPEG) is shown again from its full
    // picture, which is kept only when it is little larger than the fitted one; a camera photo
    // gets its full picture from the worker in any case.
    // A raw file shown from its preview is decoded anew (quick), which also asks for the finer
    // picture again and tells the preview's size.
    if (finer_pending_ || preview_size_)
        return;
    cv::Mat full;
    if (!full_pending_) {
        if (original_.total() > 2 * image_.total())
            return;
        full = original_;
    }
    held_->keep({image_path_, stamp_, W, H, full_size_.width, full_size_.height, image_, full,
                 approximate_});
}

const cv::Mat& ImageCanvas::original_image() {
    settle_full(true);
    return original_;
}

void ImageCanvas::settle_full(bool wait) {
    take_full(wait);
    if (full_pending_)
        return;
    show_exact_fit();
    show_pending_lock();
    show_pending_loupe();
}

void ImageCanvas::take_full(bool wait) {
    if (!full_pending_)
        return;
    auto full = preloader_->take_full(image_path_, stamp_, wait);
    if (!full && !wait)
        return;
    full_pending_ = false;
    if (full) {
        original_ = std::move(full->original);
        full_size_ = original_.size();
    } else {
        // Not started, failed or dropped on the worker: decode now, which reports why.
        preloader_->full_now(image_path_, original_);
        full_size_ = original_.size();
    }
}

void ImageCanvas::take_finer() {
    finer_pending_ = false;
    auto finer = preloader_->take_full(image_path_, stamp_, false);
    if (!finer || finer->original.empty() || finer->original.size() == full_size_ ||
        finer->original.size() == cv::Size(full_size_.height, full_size_.width))
        return; // the half-size decode failed: the preview stays
    cv::Mat picture = std::move(finer->original);
    for (int i = 0; i < turns_ % 4; ++i)
        cv::rotate(picture, picture, cv::ROTATE_90_CLOCKWISE);
    original_ = std::move(picture);
    full_size_ = original_.size();
    const auto f = imaging::fit(full_size_.width, full_size_.height, canvas_.winfo("width"),
                                canvas_.winfo("height"));
    if (f.width <= 0 || f.height <= 0)
        return;
    scale_factor_ = f.factor;
    new_width_ = f.width;
    new_height_ = f.height;
    set_labels(new_width_, new_height_, imaging::fit_label(f.factor));
    show(fitted_copy(original_, new_width_, new_height_), false);
    preview_size_.reset();
    tell_shown();
}

void ImageCanvas::full_arrived() {
    take_arrival();
    if (full_listener_)
        full_listener_();
}

void ImageCanvas::take_arrival() {
    try {
        // Another photo's decode, or this one's asked for again: its own end hands over anew.
        if ((!full_pending_ && !finer_pending_) || preloader_->full_pending(image_path_))
            return;
        if (finer_pending_) {
            take_finer();
            return;
        }
        // Take it now and put the exact fitted picture in place of the first one, and the loupe
        // asked for meanwhile. When it failed, decoding it here says why (on the canvas too:
        // the reduced picture on screen may be all the user would otherwise see).
        settle_full(true);
    } catch (const std::exception& e) {
        loupe_pending_.reset(); // nothing to look at closely
        base::diagnose(image_path_, e.what());
        try {
            show_notice(image_path_, e.what());
        } catch (const std::exception&) {
            // The window is going away.
        }
    }
}

void ImageCanvas::prepare_next() {
    const int i = get_index(false);
    if (i < 0)
        return;
    const std::string& next = parent.all_photoes()[static_cast<size_t>(i)];
    const int W = canvas_.winfo("width");
    const int H = canvas_.winfo("height");
    if (!held_->find(next, W, H))
        preloader_->request_ahead(next, W, H);
}

void ImageCanvas::drop_shown_picture() {
    cancel_render();
    leave_loupe();
    loupe_pending_.reset();
    lock_pending_.reset();
    shown_size_ = {};
    if (win_)
        canvas_("delete", *win_);
    win_.reset();
    image_tk_.reset();
    image_.release();
    shown_current_ = false;
    set_label_texts("W:", "H:", "0%");
}

void ImageCanvas::clear_picture() {
    drop_shown_picture();
    canvas_("delete", notice_tag);
    original_.release();
    full_size_ = {};
    full_pending_ = false;
    finer_pending_ = false;
    preview_size_.reset();
    image_path_.clear();
    approximate_ = false;
    tell_shown();
}

bool ImageCanvas::prepared(const std::string& path) const {
    return preloader_->holds(path) ||
           held_->find(path, canvas_.winfo("width"), canvas_.winfo("height")).has_value();
}

void ImageCanvas::on_mousewheel(const CanvasEvent& event) {
    // Also nothing while the picture on screen is not the kept photo (its load failed): the
    // step would stretch the new photo into the old one's size.
    if (image_.empty() || !shown_current_)
        return;
    if (loupe_pending_ || lock_pending_)
        settle_full(true); // z then a notch: the step goes from the loupe (or the locked zoom)
    const int width_wheel = shown_size_.width;
    const int height_wheel = shown_size_.height;
    const auto next = imaging::zoom_step(width_wheel, height_wheel, event.delta);
    const int W = canvas_.winfo("width");
    const int H = canvas_.winfo("height");
    // A step that would render nothing, or a picture beyond the bound, changes nothing, so the
    // labels always tell the size on screen.
    if (next.width <= 0 || next.height <= 0 ||
        !imaging::zoom_allowed(width_wheel, height_wheel, next.width, next.height, W, H,
                               full_size_.width, full_size_.height))
        return;
    take_full(true); // the step resizes from the full picture
    if (original_.empty())
        return;
    loupe_ = false;
    pan_before_loupe_.reset(); // the loupe's view is the zoomed picture's pan from now on
    set_labels(next.width, next.height, imaging::zoom_label(next.height, full_size_.height));
    // The new size counts at once (the next notch steps from it); the picture follows.
    shown_size_ = cv::Size(next.width, next.height);
    schedule_render();
}

void ImageCanvas::move_view_to(double x, double y) {
    // scan dragto moves the view origin by the drag's distance (gain 1), as a pan does.
    const auto view = view_rect();
    canvas_("scan", "mark", 0, 0);
    canvas_("scan", "dragto", static_cast<int>(std::lround(view.x - x)),
            static_cast<int>(std::lround(view.y - y)), 1);
}

void ImageCanvas::loupe() {
    if (image_.empty() || !shown_current_)
        return;
    if (loupe_) {
        fit_view();
        return;
    }
    // One photo pixel per screen pixel needs the full picture. Waiting for the worker here would
    // freeze the window for as long as the decode takes (a tenth of a second and more on a
    // camera photo): the loupe is shown when the picture arrives instead.
    settle_full(false);
    if (full_pending_) {
        lock_pending_.reset(); // the loupe asked for replaces the locked zoom still to come
        if (loupe_pending_)
            loupe_pending_.reset(); // z twice: back to the fit, which is what is shown
        else
            loupe_pending_ = loupe_here();
        return;
    }
    if (original_.empty())
        return;
    show_loupe(loupe_here());
}

ImageCanvas::LoupeAt ImageCanvas::loupe_here() const {
    auto& in = const_cast<tk::Interp&>(in_);
    const auto pointer = tk::to_list(in, in.call("winfo", "pointerxy", canvas_.path()));
    return {view_rect(), tk::to_int(in, pointer.at(0)) - canvas_.winfo("rootx"),
            tk::to_int(in, pointer.at(1)) - canvas_.winfo("rooty")};
}

std::optional<ImageCanvas::LockedView> ImageCanvas::zoomed_view() const {
    if (lock_pending_)
        return lock_pending_;
    if (image_.empty() || !shown_current_ || full_size_.width <= 0 || full_size_.height <= 0 ||
        shown_size_.width <= 0 || shown_size_.height <= 0)
        return std::nullopt;
    if (!loupe_ && shown_size_ == cv::Size(new_width_, new_height_))
        return std::nullopt; // fitted: the next photo is fitted too
    const auto view = view_rect();
    LockedView v;
    v.zoom = static_cast<double>(shown_size_.width) / full_size_.width;
    v.fx = std::clamp((view.x + view.width / 2.0 - imaging::x_gap(view.width, shown_size_.width)) /
                          shown_size_.width,
                      0.0, 1.0);
    v.fy = std::clamp((view.y + view.height / 2.0) / shown_size_.height, 0.0, 1.0);
    v.loupe = loupe_;
    return v;
}

void ImageCanvas::show_pending_lock() {
    const auto v = std::exchange(lock_pending_, std::nullopt);
    if (!v || original_.empty() || !shown_current_ || loupe_)
        return;
    const cv::Size size(std::max(1, static_cast<int>(std::lround(full_size_.width * v->zoom))),
                        std::max(1, static_cast<int>(std::lround(full_size_.height * v->zoom))));
    const auto view = view_rect();
    if (!imaging::zoom_within_bound(size.width, size.height, view.width, view.height,
                                    full_size_.width, full_size_.height))
        return; // the fit stays
    if (v->loupe && size == full_size_) {
        loupe_ = true;
        pan_before_loupe_ = cv::Point2d(view.x, view.y);
    }
    set_labels(size.width, size.height, imaging::zoom_label(size.height, full_size_.height));
    shown_size_ = size;
    move_view_to(v->fx * size.width + imaging::x_gap(view.width, size.width) - view.width / 2.0,
                 v->fy * size.height - view.height / 2.0);
    cancel_render();
    render_view();
}

void ImageCanvas::show_pending_loupe() {
    const auto at = std::exchange(loupe_pending_, std::nullopt);
    if (at && !original_.empty() && shown_current_ && !loupe_)
        show_loupe(*at);
}

void ImageCanvas::show_loupe(const LoupeAt& where) {
    const auto at = imaging::loupe_view(shown_size_.width, shown_size_.height, full_size_.width,
                                        full_size_.height, where.view, where.x, where.y);
    loupe_ = true;
    pan_before_loupe_ = cv::Point2d(where.view.x, where.view.y);
    set_labels(full_size_.width, full_size_.height,
               imaging::zoom_label(full_size_.height, full_size_.height));
    shown_size_ = full_size_;
    move_view_to(at.first, at.second);
    cancel_render(); // drawn now: the key's answer does not wait for idle
    render_view();
}

void ImageCanvas::leave_loupe() {
    // The loupe's move of the view is no pan of the user's: what is shown next (another photo,
    // the turned one) stands where the user's own pan put the picture before z.
    if (loupe_ && pan_before_loupe_)
        move_view_to(pan_before_loupe_->x, pan_before_loupe_->y);
    loupe_ = false;
    pan_before_loupe_.reset();
}

void ImageCanvas::fit_view() {
    loupe_pending_.reset();
    lock_pending_.reset();
    pan_before_loupe_.reset(); // the view goes back to its origin in any case
    if (image_.empty() || !shown_current_)
        return;
    if (full_pending_) {
        // Nothing but the load's fit can be on screen before the full picture came (every other
        // view waits for it): only the view goes back; the exact fit follows as after any load.
        loupe_ = false;
        move_view_to(0, 0);
        return;
    }
    take_full(true);
    if (original_.empty())
        return;
    const int W = canvas_.winfo("width");
    const int H = canvas_.winfo("height");
    const auto f = imaging::fit(full_size_.width, full_size_.height, W, H);
    if (f.width <= 0 || f.height <= 0)
        return;
    loupe_ = false;
    new_width_ = f.width;
    new_height_ = f.height;
    move_view_to(0, 0);
    set_labels(new_width_, new_height_, imaging::fit_label(f.factor));
    cancel_render();
    show(fitted_copy(original_, new_width_, new_height_), false);
}

void ImageCanvas::zoom(bool in) {
    CanvasEvent e;
    e.delta = in ? 120 : -120;
    on_mousewheel(e);
}

void ImageCanvas::on_button_press(const CanvasEvent& event) {
    // Back from the album name entry: the keys act on photos again.
    in_.call("focus", parent.root().path());
    canvas_("scan", "mark", event.x, event.y);
}

void ImageCanvas::on_move(const CanvasEvent& event) {
    canvas_("scan", "dragto", event.x, event.y, 1);
    // A zoomed picture is drawn only around the view: a pan that reaches beyond draws anew.
    if (view_needs_render())
        schedule_render();
}

void ImageCanvas::rotate_image() {
    loupe_pending_.reset(); // the turned picture is fitted anew in any case
    lock_pending_.reset();
    take_full(true);
    if (original_.empty())
        return;
    cancel_render();
    leave_loupe();
    cv::Mat turned;
    turned.allocator = imaging::reusing_allocator();
    cv::rotate(original_, turned, cv::ROTATE_90_CLOCKWISE);
    original_ = std::move(turned);
    full_size_ = cv::Size(full_size_.height, full_size_.width);
    shown_current_ = false;
    ++turns_;
    if (preview_size_)
        preview_size_ = cv::Size(preview_size_->height, preview_size_->width);

    const int W = canvas_.winfo("width");
    const int H = canvas_.winfo("height");
    const auto f = imaging::fit(full_size_.width, full_size_.height, W, H);
    new_width_ = f.width;
    new_height_ = f.height;
    if (new_width_ <= 0 || new_height_ <= 0)
        throw ViewerError(image_path_, "the turned picture is too elongated to fit the canvas");
    set_labels(new_width_, new_height_, imaging::fit_label(f.factor));
    show(fitted_copy(original_, new_width_, new_height_), true);
    if (preview_size_)
        tell_shown(); // the caption gives the preview's size the way it stands now
}

int ImageCanvas::get_index(bool ispre) const {
    return imaging::get_index(parent.all_photoes(), image_path_, ispre);
}

bool ImageCanvas::pre_image() {
    return browse(true);
}

bool ImageCanvas::next_image() {
    return browse(false);
}

bool ImageCanvas::browse(bool ispre) {
    const int i = get_index(ispre);
    if (i < 0)
        return false;
    const std::string path = parent.all_photoes()[static_cast<size_t>(i)];
    load_image(path);
    return true;
}

void ImageCanvas::play() {
    if (parent.all_photoes().empty()) {
        // Every photo went into an album or was cleared away: the show ends as at the end.
        cancle_play();
        return;
    }
    bool moved = false;
    try {
        moved = next_image();
    } catch (...) {
        // A photo that cannot be shown ends the show as the end of the list does.
        cancle_play();
        throw;
    }
    if (!moved) {
        cancle_play();
        return;
    }
    if (controls_.autoplay_btn.cget("-text").find("Play") != std::string::npos && !play_id_)
        fitted_->set_text(controls_.autoplay_btn, "Suspend");
    play_id_ =
        in_.call("after", static_cast<int>(tuning::slideshow_step.count()), play_command_.name())
            .str();
    isPlay_ = true;
}

void ImageCanvas::cancle_play() {
    if (!play_id_)
        return;
    in_.call("after", "cancel", *play_id_);
    play_id_.reset();
    fitted_->set_text(controls_.autoplay_btn, "Play");
    isPlay_ = false;
}

void ImageCanvas::auto_play() {
    if (!isPlay_)
        play();
    else
        cancle_play();
}

void ImageCanvas::updateFont() {
    fitted_->set_font(control_font(parent.settings()));
}
