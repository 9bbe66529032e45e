// The viewer's arithmetic: fitting a photo to the canvas, wheel zoom steps, the size and zoom
// labels, and the neighbour lookup in the photo list. Plain functions, no pictures involved.
//
// Sizes are whole pixels, truncated toward zero from double-precision arithmetic, so that the
// results match the viewer's behaviour to the pixel (a fitted side may be one pixel short).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace imaging {

struct Fit {
    double factor; // min(W / w, H / h): enlarges small photos as well as shrinking large ones
    int width;     // trunc(w * factor)
    int height;    // trunc(h * factor)
};

// Fits a w x h photo into a W x H canvas. Throws std::invalid_argument unless w and h are
// positive; a canvas side of 0 gives a factor of 0.
Fit fit(int w, int h, int W, int H);

// The zoom label after a fit or a rotation: factor * 100 rounded half to even, then ".0%"
// ("25.0%" for 0.25025, "12.0%" for 0.125).
std::string fit_label(double factor);

struct Size {
    int width;
    int height;
};

// One wheel event on a picture displayed at width x height: n = trunc(delta / 120) notches,
// each side grows by trunc(side * n * 0.04) (side * n as a whole number first), so sides of 24
// pixels or less do not change by single notches. Results beyond the int range saturate.
Size zoom_step(int width, int height, long delta);

// The zoom label after a wheel step: trunc(y / h0 * 100) followed by "%" (29 / 100 -> "28%").
// h0 is the full-resolution height; throws std::invalid_argument unless it is positive.
std::string zoom_label(int y, int h0);

// Horizontal offset of a picture `width` wide centred in a canvas `W` wide; negative when the
// picture is wider than the canvas.
double x_gap(int W, int width);

// Largest side, in pixels, that a zoomed picture may have: X11 coordinates are 16-bit signed,
// and a Tk photo any wider cannot be drawn whole.
inline constexpr int kMaxZoomSide = 32767;

// Largest zoomed area as a multiple of the canvas area.
inline constexpr long long kMaxZoomAreaFactor = 16;

// Largest zoom as a multiple of the photo's own size, on each side (400 %).
inline constexpr int kMaxZoomPhotoFactor = 4;

// Whether an x by y picture of a w0 x h0 photo stays within the zoom bound of a W x H canvas:
// x * y at most kMaxZoomAreaFactor times W * H, or each side at most kMaxZoomPhotoFactor times
// the photo's, whichever allows more; so one photo pixel per screen pixel is always within it.
// Non-positive sizes are within the bound (the viewer renders nothing for them anyway).
bool zoom_within_bound(int x, int y, int W, int H, int w0, int h0);

// Whether the viewer takes a wheel step from width x height to x by y: a step that does not
// enlarge either side is always taken (so a picture left beyond the bound by a shrunken canvas
// can still be zoomed out), one that enlarges must stay within the bound.
bool zoom_allowed(int width, int height, int x, int y, int W, int H, int w0, int h0);

// The canvas's view: its origin in canvas coordinates and its size in pixels.
struct ViewRect {
    double x = 0;
    double y = 0;
    int width = 0;
    int height = 0;
};

// A rectangle of whole pixels.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The part of a width x height picture, centred horizontally with its top at y 0 in canvas
// coordinates (as the viewer places it), that `view` and `margin` pixels around it reach, in
// the picture's pixels; at least one pixel of the picture, the nearest, when the view reaches
// none.
PixelRect part_to_render(int width, int height, const ViewRect& view, int margin);

// Where the view origin goes for the loupe: a width x height picture shown in `view` becomes
// w0 x h0 (one photo pixel per screen pixel), and the photo point under window point px, py
// stays under it; a point off the picture is taken at the picture's nearest edge, and a window
// point outside the view puts the photo's centre in the view's centre. Canvas coordinates.
std::pair<double, double> loupe_view(int width, int height, int w0, int h0, const ViewRect& view,
                                     int px, int py);

// The index of the current photo's neighbour in `all_photoes`: the current photo is the first
// entry whose text is contained in `image_path`; the result is the entry before it (`ispre`)
// or after it, or -1 when there is no such entry or no neighbour on that side.
int get_index(const std::vector<std::string>& all_photoes, const std::string& image_path,
              bool ispre);

} // namespace imaging
