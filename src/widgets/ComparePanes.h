// Two photos side by side over the viewer, each in half of it: the keeper (the photo shown when
// compare began) on the left and the challenger on the right, at one zoom and around one photo
// point (in fractions of each photo's width and height, so frames of other sizes line up). A
// pane's own offset (a drag with Shift) moves it alone and stays while the challenger steps.
//
// The pictures are the photos' full decodes; they come from the viewer's worker (the window's
// thread never decodes), one at a time: the keeper, the challenger, then the photo the next step
// shows, so that a step finds its picture held. Each pane draws only what it shows, from the
// full picture. The panes cover the viewer with its controls and caption (whose sizes and zoom
// are the single photo's); the keys act on the panes. Only the GUI thread uses it.
//
// Of the main window it uses interp, root (the focus) and all_photoes (stepping, the captions).
#pragma once

#include "base/file_stamp.h"
#include "tk/interp.h"
#include "tk/photo.h"
#include "tk/widget.h"

#include <opencv2/core.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ImageCanvas;
class MainWindow;

class ComparePanes {
  public:
    enum class Side { keeper, challenger };

    // Over the viewer `viewer`, whose photo shown is the keeper; the challenger is the photo
    // after it in all_photoes (the one before at the end). Throws std::invalid_argument when
    // there is no other photo to compare with.
    ComparePanes(MainWindow& parent, ImageCanvas& viewer);
    // Takes the panes away; the viewer beneath shows again. Never throws.
    ~ComparePanes();
    ComparePanes(const ComparePanes&) = delete;
    ComparePanes& operator=(const ComparePanes&) = delete;

    const std::string& path(Side side) const { return pane(side).path; }
    // The pane that has the keys: the challenger at the start, then the pane clicked last.
    Side focus() const { return focus_; }
    void give_keys(Side side);

    // Left (`back`) and Right: the challenger steps through all_photoes, skipping the keeper;
    // false, with nothing changed, when there is no photo that way.
    bool step(bool back);
    // Return: the challenger becomes the keeper and the photo after it the challenger.
    void promote();
    // After the photo of `side` left all_photoes from `index` (put into an album): from the
    // challenger, the challenger steps on; from the keeper, the challenger becomes the keeper.
    // False when fewer than two photos are left to compare (compare is over then).
    bool photo_left(Side side, size_t index);

    // A zoom step of 4 % (`in`) or back, on both panes.
    void zoom(bool in);
    // z: one photo pixel per screen pixel on both panes, around the photo point under the
    // pointer; again, back to the fit.
    void loupe();
    // f: both panes fitted, every offset gone.
    void fit();

    // The viewer's worker finished a decode (the viewer hands that news on).
    void full_arrived();

    // For tests and benchmarks: whether a pane's picture is still to come, what the pane
    // shows (B,G,R) and where in the pane, its Tk photo image, the caption and the zoom (0 for
    // the fit).
    bool waiting(Side side) const { return pane(side).full.empty(); }
    const cv::Mat& shown(Side side) const { return pane(side).shown; }
    cv::Point shown_at(Side side) const { return pane(side).at; }
    const std::optional<tk::Photo>& photo(Side side) const { return pane(side).photo; }
    std::string caption(Side side) const;
    const tk::Widget& canvas(Side side) const { return pane(side).canvas; }
    double zoom_factor() const { return zoom_; }
    // Whether the photo of `path` is held, ready for a step.
    bool holds(const std::string& path) const;
    // Draws pending drags now (the event loop does it at idle).
    void render_now();

  private:
    struct Pane {
        tk::Widget canvas;
        tk::Widget label;
        std::string path;
        cv::Mat full;
        cv::Point2d offset; // the pane's own pan, in screen pixels
        cv::Mat shown;
        cv::Point at;
        std::optional<tk::Photo> photo;
        std::optional<int> item;
    };
    Pane& pane(Side side) { return side == Side::keeper ? keeper_ : challenger_; }
    const Pane& pane(Side side) const { return side == Side::keeper ? keeper_ : challenger_; }
    Pane make_pane(double relx);
    // The photo of all_photoes from `from` on (towards the end, or the start with `back`) that
    // is not the keeper; empty when none.
    std::string other_than_keeper(long from, bool back) const;
    long index_of(const std::string& path) const;
    void set_photo(Pane& p, const std::string& path);
    // The zoom of pane `p`: the shared one, or its photo's fit.
    double zoom_of(const Pane& p) const;
    void render(Pane& p);
    void render_both();
    void schedule_render();
    void update_captions();
    // Takes what the worker finished and asks it for the next picture wanted.
    void fetch();
    void hold(const std::string& path, cv::Mat full);
    std::optional<Side> pane_at(int x_root, int y_root) const;
    void on_press(Side side, int x, int y);
    void on_drag(Side side, int x, int y, bool alone);

    MainWindow& parent_;
    ImageCanvas& viewer_;
    tk::Interp& in_;
    Pane keeper_;
    Pane challenger_;
    Side focus_ = Side::challenger;
    double zoom_ = 0; // one screen pixel per 1 / zoom_ photo pixels; 0: each photo fitted
    bool loupe_ = false;
    double fx_ = 0.5; // the photo point at the panes' centres, in fractions
    double fy_ = 0.5;
    bool back_ = false; // the way the challenger stepped last, for the picture asked ahead
    cv::Point drag_from_;
    // Full pictures held, newest last.
    std::deque<std::pair<std::string, cv::Mat>> held_;
    std::optional<std::string> asked_;
    base::FileStamp asked_stamp_;
    std::vector<std::string> failed_; // decodes that failed
    std::vector<tk::Command> commands_;
    tk::Command render_command_;
    bool render_pending_ = false;
};
