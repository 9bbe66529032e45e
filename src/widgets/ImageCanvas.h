// The viewer: a canvas that shows one photo fitted to it, with zoom, pan, rotation,
// previous/next and a slideshow, and its own controls on top.
//
// Everything here runs on the GUI thread except the decoding, which imaging::Preloader does on
// threads of its own (the GUI thread waits for a press's picture, never decodes): a press shows a
// large JPEG first decoded at a DCT reduction and area-resized (imaging::decode_for_fit), and
// the worker decodes the full picture behind it; when that arrives the exact fitted picture
// replaces the first one in one put, and the first zoom step or turn waits for it (the loupe
// key does not: the loupe follows when the picture arrives). Then the
// worker prepares the photo after the current one in `all_photoes` likewise, so that "Next"
// and the slideshow find it ready. The worker touches no Tk and holds at most one photo of
// each kind.
//
// Of the main window it uses interp, root (the focus), all_photoes (browsing) and settings
// (the control font); it calls nothing of it. The main window binds the keys and calls the
// operations below.
#pragma once

#include "base/error.h"
#include "base/file_stamp.h"
#include "imaging/geometry.h"
#include "imaging/preloader.h"
#include "tk/gui_thread.h"
#include "tk/interp.h"
#include "tk/photo.h"
#include "tk/widget.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

class ColourTableHold;
class FittedControls;
class MainWindow;
namespace imaging {
struct FitDecode;
class HeldPictures;
} // namespace imaging

// A photo that was read but cannot be shown (a fitted side would be 0 pixels). what() reads
// "<file>: <reason>", as the decoding's errors do.
class ViewerError : public base::Error {
  public:
    ViewerError(const std::string& file, const std::string& reason)
        : base::Error(Form::file_first, "", file, reason) {}
};

// What the handlers read of a Tk event: the pointer in canvas window coordinates and the
// wheel's delta (+120 per notch away from the user, -120 towards).
struct CanvasEvent {
    int x = 0;
    int y = 0;
    long delta = 0;
};

class ImageCanvas {
  public:
    // Creates the canvas as a child of the main window; `options` go to the Tk canvas as they
    // are (the main window passes "-background" "#aaa"). The main window must hold its
    // settings already: the controls take their font from them.
    template <class... A>
    requires(!(std::is_same_v<std::decay_t<A>, std::vector<tk::Obj>> ||
               ...)) explicit ImageCanvas(MainWindow& parent, A&&... options)
        : ImageCanvas(parent, std::vector<tk::Obj>{tk::Obj(std::forward<A>(options))...}) {}
    ImageCanvas(MainWindow& parent, const std::vector<tk::Obj>& options);
    // Cancels the slideshow timer, joins the worker and takes the canvas away; tolerates a main
    // window that is destroyed already. Never throws.
    ~ImageCanvas();
    ImageCanvas(const ImageCanvas&) = delete;
    ImageCanvas& operator=(const ImageCanvas&) = delete;

    const tk::Widget& widget() const { return canvas_; }

    // Shows the photo at `image_path` fitted to the canvas. Throws imaging::Error for a file
    // that cannot be read or decoded (`image_path` is then the new path and `original_image`
    // empty) and ViewerError for a photo too elongated to fit (`original_image` is then the
    // new photo's); either way the picture on screen and the labels stay as they were, and a
    // line over it says "无法显示 <file name>：<reason>" until the next photo is shown.
    void load_image(const std::string& image_path);
    // Back to the empty viewer of start-up: no picture, no path, labels "0%", "W:" and "H:".
    void clear_picture();
    // `listener` hears of every change of the photo shown: each load_image (also one that
    // failed: image_path is the new one) and clear_picture.
    void on_shown(std::function<void()> listener) { shown_listener_ = std::move(listener); }
    // The canvas tag of that line.
    static constexpr const char* notice_tag = "notice";
    // Turns the kept photo a quarter turn clockwise and fits it anew. Does nothing while no
    // photo is kept.
    void rotate_image();
    // Index in parent.all_photoes() of the current photo's previous (`ispre`) or next neighbour,
    // or -1.
    int get_index(bool ispre) const;
    // Show the neighbour; false, with nothing changed, when there is none.
    bool pre_image();
    bool next_image();
    // One slideshow step: the next photo now, and another step in 1000 ms; ends the show when
    // there is no next photo or it cannot be loaded.
    void play();
    // Ends the slideshow: cancels the pending step and the button reads "Play" again.
    void cancle_play();
    // The play button: starts the show when none runs, else ends it.
    void auto_play();
    // Applies the control font from parent.settings() again to the seven controls.
    void updateFont();

    // Bound handlers: panning with the left button, zoom with the wheel.
    void on_button_press(const CanvasEvent& event);
    void on_move(const CanvasEvent& event);
    void on_mousewheel(const CanvasEvent& event);

    // Whether a decoded copy of `image_path` is waiting for "Next": prepared ahead, or held
    // from when it was shown (for tests and benchmarks).
    bool prepared(const std::string& image_path) const;
    // Whether the full picture of the photo shown is still to come from the worker (for tests
    // and benchmarks).
    bool full_pending() const { return full_pending_; }
    // Photos decoded so far, on either thread, into fitted pictures (to be shown) and into full
    // ones (for zoom and rotation); for tests and benchmarks.
    using DecodeCounts = imaging::DecodeCounts;
    const DecodeCounts& decodes() const { return decode_counts_; }
    // Whether a finer picture of the raw file shown (a half-size decode replacing a small
    // preview) is still to come from the worker (for tests).
    bool finer_pending() const { return finer_pending_; }
    // The size of the embedded preview shown for a raw file, in its current orientation, while
    // that preview is what the viewer holds and is smaller than the photo; else nothing.
    std::optional<cv::Size> preview_size() const { return preview_size_; }
    // The viewer's decoding worker, which the compare panes share, and who hears of each
    // decode it finished (after the viewer took what was its own).
    imaging::Preloader& preloader() { return *preloader_; }
    void on_full_arrived(std::function<void()> listener) { full_listener_ = std::move(listener); }

    // A zoom step as the wheel makes it, towards the user (`in` false) or away.
    void zoom(bool in);
    // The loupe (key z): one photo pixel per screen pixel, the photo point under the pointer
    // staying under it (the photo's centre in the viewer's centre when the pointer is outside
    // the viewer); in the loupe already, back to the fit. While the full decode is still to
    // come it does not wait: the loupe is shown when the picture arrives, around the point that
    // was under the pointer at the key; z again before that cancels it, and so do the fit, a
    // turn and another photo. A zoom step shows a loupe still to come first, then steps.
    void loupe();
    // Whether a loupe waits for the full picture (for tests).
    bool loupe_pending() const { return loupe_pending_.has_value(); }
    // The fit (key f): the photo fitted as a load fits it, in its current orientation, with the
    // view origin back at 0,0.
    void fit_view();
    // Whether the loupe is shown (no zoom step or fit since).
    bool in_loupe() const { return loupe_; }
    // The zoom lock (key l): while it is on, a photo loaded is shown at the zoom of the one
    // before (relative to each photo's own size, so 100 % stays 100 %) around the same point at
    // the canvas centre (in fractions of width and height, so photos of other sizes line up),
    // once its full picture is in; a photo shown fitted is followed by a fitted one. Off at
    // start: every load fits.
    void set_zoom_lock(bool on) { zoom_lock_ = on; }
    bool zoom_locked() const { return zoom_lock_; }
    // Whether a locked zoom waits for the full picture (for tests).
    bool lock_pending() const { return lock_pending_.has_value(); }
    // The size of the picture as displayed (what the labels say); image() is the part of it
    // around the view, at part_origin() within it.
    cv::Size shown_size() const { return shown_size_; }
    cv::Point part_origin() const { return part_origin_; }
    // Draws a pending zoom step now (for tests and benchmarks; the event loop does it at idle).
    void render_now() {
        if (render_pending_)
            render_view();
    }

    // The photo kept (empty while none is), as its path was given to load_image.
    const std::string& image_path() const { return image_path_; }
    // The picture as displayed, B,G,R (Tk photos take that order directly, so no copy in
    // R,G,B order is ever made).
    const cv::Mat& image() const { return image_; }
    // The current photo at full resolution in its current orientation; every rescaling starts
    // from it. Waits for the worker's full decode when that is still running; empty while no
    // photo is kept (or the full decode failed: the error is thrown then).
    const cv::Mat& original_image();
    // The Tk photo image made from image(), and the canvas item showing it; none before the
    // first picture and after clear_picture.
    const std::optional<tk::Photo>& image_tk() const { return image_tk_; }
    std::optional<int> win() const { return win_; }
    // The last fit: its factor and the fitted size, also of a photo too elongated to show.
    double scale_factor() const { return scale_factor_; }
    int new_width() const { return new_width_; }
    int new_height() const { return new_height_; }
    // Whether a slideshow runs; the button reads "Suspend" exactly then.
    bool isPlay() const { return isPlay_; }
    // The pending (or just fired) slideshow timer.
    const std::optional<std::string>& play_id() const { return play_id_; }

    // The controls on the canvas, for the main window's look and for tests.
    struct Controls {
        tk::Widget mouse_wheel_label;
        tk::Widget width_label;
        tk::Widget height_label;
        tk::Widget rotate_button;
        tk::Widget pre_button;
        tk::Widget next_button;
        tk::Widget autoplay_btn;
    };
    const Controls& controls() const { return controls_; }

  private:
    // pre_image (`ispre`) and next_image.
    bool browse(bool ispre);

    MainWindow& parent;
    tk::Widget canvas_;
    Controls controls_;
    cv::Mat image_;
    std::optional<tk::Photo> image_tk_; // replacing it deletes the previous one
    std::optional<int> win_;
    std::optional<std::string> play_id_;
    double scale_factor_ = 1.0;
    int new_width_ = 0;
    int new_height_ = 0;
    std::string image_path_;
    bool isPlay_ = false;

    void show(cv::Mat picture, bool delete_all);
    void show_part(cv::Mat part, cv::Size whole, cv::Point origin, bool delete_all);
    // The canvas's view: its origin in canvas coordinates and its size.
    imaging::ViewRect view_rect() const;
    // Draws the part of the displayed picture the view can reach, from the full picture.
    void render_view();
    void schedule_render();
    void cancel_render();
    // Whether the view reaches a part of the picture that is not drawn.
    bool view_needs_render() const;
    // Moves the view origin to canvas point x, y.
    void move_view_to(double x, double y);
    void load_or_throw(const std::string& image_path);
    void show_notice(const std::string& path, const std::string& why);
    // Takes the shown picture off the canvas and empties the size and zoom labels; the photo
    // itself (path, original) stays.
    void drop_shown_picture();
    void set_labels(int width, int height, const std::string& zoom);
    void set_label_texts(const std::string& width, const std::string& height,
                         const std::string& zoom);
    void prepare_next();
    // The current photo fitted to a W x H canvas: kept from when it was shown last, prepared by
    // the worker, or decoded now. Sets stamp_.
    imaging::FitDecode fitted_picture(int W, int H);
    // Holds the picture just shown, fitted to a W x H canvas, for showing it again.
    void keep_shown(int W, int H);
    // Makes original_ the full picture once the worker has it (waiting for it with `wait`).
    void take_full(bool wait);
    // take_full, and once the picture is in, the exact fit in place of an approximate one and
    // the loupe asked for meanwhile.
    void settle_full(bool wait);
    // The loupe around the point under the pointer at `at`, in the view as it was then.
    struct LoupeAt {
        imaging::ViewRect view;
        int x = 0; // the pointer, in canvas window coordinates
        int y = 0;
    };
    LoupeAt loupe_here() const;
    // A zoomed view as the lock carries it to the next photo.
    struct LockedView {
        double zoom = 1; // shown width over the photo's own width
        double fx = 0.5; // the photo point at the canvas centre, in fractions of the photo
        double fy = 0.5;
        bool loupe = false;
    };
    // The view shown (or still to come) when it is zoomed; nothing while fitted.
    std::optional<LockedView> zoomed_view() const;
    void show_pending_lock();
    void show_loupe(const LoupeAt& at);
    void show_pending_loupe();
    // Ends the loupe, the view back where it was before it.
    void leave_loupe();
    // Shows the finer picture of a raw file fitted anew once the worker has it; keeps what is
    // shown when the worker made nothing finer (GUI thread, never waits).
    void take_finer();
    // On the GUI thread, handed over by the worker once a full decode ended (or was there
    // already): takes it when it is the photo shown's.
    void full_arrived();
    // After the full decode came: the exact fitted picture in place of an approximate one.
    void show_exact_fit();

    tk::Interp& in_;
    std::vector<tk::Command> commands_;
    tk::Command play_command_;
    tk::Command render_command_;
    bool render_pending_ = false;
    // The displayed picture's size, and where image_ lies in it.
    cv::Size shown_size_;
    cv::Point part_origin_;
    bool loupe_ = false;
    // The view origin when the loupe was asked for: the user's pan, which the loupe's own move
    // of the view does not replace.
    std::optional<cv::Point2d> pan_before_loupe_;
    // The loupe key came while the full picture was still on its way.
    std::optional<LoupeAt> loupe_pending_;
    bool zoom_lock_ = false;
    // The locked zoom for the photo loaded, shown once its full picture is in.
    std::optional<LockedView> lock_pending_;
    // Whether `image` was rendered from the current `original_image`; false after a load that
    // kept the old picture on screen, when a zoom step would stretch the new photo into the
    // old one's size.
    bool shown_current_ = false;
    // Whether the fitted picture on screen is the approximate one (see imaging::FitDecode).
    bool approximate_ = false;
    cv::Mat original_;
    // The full picture's size in its current orientation; larger than original_ only for a
    // picture too large to keep whole.
    cv::Size full_size_;
    // The full decode of the current photo is still to come from the worker.
    bool full_pending_ = false;
    // A raw file shown from its small preview: the worker makes the half-size decode.
    bool finer_pending_ = false;
    std::optional<cv::Size> preview_size_; // see preview_size()
    // Quarter turns made since the photo was loaded, for the finer picture that follows.
    int turns_ = 0;
    base::FileStamp stamp_;
    std::unique_ptr<ColourTableHold> colours_;
    DecodeCounts decode_counts_;
    std::unique_ptr<imaging::HeldPictures> held_;
    std::unique_ptr<FittedControls> fitted_; // the seven controls' fonts
    std::function<void()> shown_listener_;
    std::function<void()> full_listener_;
    void take_arrival();
    void tell_shown();
    // The worker's way back; shut down first when the viewer goes, so that nothing it handed
    // over runs on a viewer that is gone.
    tk::GuiThread arrivals_;
    std::unique_ptr<imaging::Preloader> preloader_;
};
