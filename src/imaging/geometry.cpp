/*
 * Works out the sizes, labels and positions a photo viewer needs from plain numbers, and finds a
 * photo's neighbour in a list. Nothing is remembered between calls, so the caller passes in the
 * current sizes and view. Fitted and zoomed sizes return to int through saturate(), while the
 * rendering and loupe calculations share x_gap() as the picture's left edge in canvas coordinates.
 */
#include "imaging/geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace imaging {

namespace {

// Casting a double beyond the int range is undefined, so both ends are caught before the cast
// drops the fraction.
int saturate(double v) {
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

// side + trunc(side * n * 0.04), with side * n a whole number first as the viewer computes it.
int zoom_side(int side, long n) {
    long long product = 0;
    // On overflow the signs still tell the direction: equal signs mean a huge side, opposite signs
    // a hugely negative one.
    if (__builtin_mul_overflow(static_cast<long long>(side), static_cast<long long>(n), &product))
        return (side > 0) == (n > 0) ? INT_MAX : INT_MIN;
    // A side of 30 one notch down gives 30 + trunc(-1.2) = 29, and one notch up gives 31.
    double grown = static_cast<double>(side) + std::trunc(static_cast<double>(product) * 0.04);
    return saturate(grown);
}

} // namespace

Fit fit(int w, int h, int W, int H) {
    if (w <= 0 || h <= 0)
        throw std::invalid_argument("cannot fit a picture of " + std::to_string(w) + " x " +
                                    std::to_string(h) + " pixels");
    // The smaller ratio keeps both sides inside: 1000 x 600 in 500 x 400 takes 0.5 and becomes 500
    // x 300.
    double factor = std::min(static_cast<double>(W) / w, static_cast<double>(H) / h);
    return Fit{factor, saturate(w * factor), saturate(h * factor)};
}

std::string fit_label(double factor) {
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    double r = std::nearbyint(factor * 100);
    return std::to_string(static_cast<long long>(r)) + ".0%";
}

Size zoom_step(int width, int height, long delta) {
    long n = delta / 120; // integer division truncates toward zero, like trunc(delta / 120.0)
    return Size{zoom_side(width, n), zoom_side(height, n)};
}

std::string zoom_label(int y, int h0) {
    if (h0 <= 0)
        throw std::invalid_argument("zoom label needs a positive picture height, got " +
                                    std::to_string(h0));
    double percent = static_cast<double>(y) / h0 * 100;
    return std::to_string(static_cast<long long>(percent)) + "%";
}

double x_gap(int W, int width) {
    return (W - width) / 2.0;
}

bool zoom_within_bound(int x, int y, int W, int H, int w0, int h0) {
    if (x <= 0 || y <= 0)
        return true;
    const long long area = static_cast<long long>(x) * y;
    // A negative canvas side counts as 0, which leaves only the photo-size limit below to allow
    // the zoom.
    const long long canvas = static_cast<long long>(std::max(W, 0)) * std::max(H, 0);
    if (area <= kMaxZoomAreaFactor * canvas)
        return true;
    return static_cast<long long>(x) <= static_cast<long long>(kMaxZoomPhotoFactor) * w0 &&
           static_cast<long long>(y) <= static_cast<long long>(kMaxZoomPhotoFactor) * h0;
}

bool zoom_allowed(int width, int height, int x, int y, int W, int H, int w0, int h0) {
    if (x <= width && y <= height)
        return true;
    return zoom_within_bound(x, y, W, H, w0, h0);
}

PixelRect part_to_render(int width, int height, const ViewRect& view, int margin) {
    const double left = x_gap(view.width, width);
    auto span = [](double from, double to, int size) {
        int a = static_cast<int>(std::floor(from));
        int b = static_cast<int>(std::ceil(to));
        // The start stays on the picture and the end at least one pixel after it; the inner max()
        // keeps clamp's bounds in order, which it requires.
        a = std::clamp(a, 0, std::max(0, size - 1));
        b = std::clamp(b, a + 1, std::max(a + 1, size));
        return std::pair<int, int>{a, b - a};
    };
    // Subtracting `left` turns canvas into picture coordinates: width 1000 in a view of 800 at x 0
    // has left -100, so without margin pixels 100 to 900 are taken.
    auto [x, w] = span(view.x - margin - left, view.x + view.width + margin - left, width);
    auto [y, h] = span(view.y - margin, view.y + view.height + margin, height);
    return {x, y, w, h};
}

std::pair<double, double> loupe_view(int width, int height, int w0, int h0, const ViewRect& view,
                                     int px, int py) {
    const bool inside = px >= 0 && py >= 0 && px < view.width && py < view.height;
    double u = w0 / 2.0;
    double v = h0 / 2.0;
    if (!inside) {
        px = view.width / 2;
        py = view.height / 2;
    } else if (width > 0 && height > 0) {
        const double cx = view.x + px - x_gap(view.width, width);
        const double cy = view.y + py;
        u = std::clamp(cx * w0 / width, 0.0, static_cast<double>(w0));
        v = std::clamp(cy * h0 / height, 0.0, static_cast<double>(h0));
    }
    // With width 1000, w0 4000, a view of 800 at x 0 and px 400, u is 2000 and the new origin
    // -1600 + 2000 - 400 = 0.
    return {x_gap(view.width, w0) + u - px, v - py};
}

int get_index(const std::vector<std::string>& all_photoes, const std::string& image_path,
              bool ispre) {
    const long long length = static_cast<long long>(all_photoes.size());
    for (long long i = 0; i < length; ++i) {
        if (image_path.find(all_photoes[static_cast<size_t>(i)]) == std::string::npos)
            continue;
        // The first match settles the result, even when it has no neighbour on that side.
        if (ispre)
            return i >= 1 ? static_cast<int>(i - 1) : -1;
        return i + 1 < length ? static_cast<int>(i + 1) : -1;
    }
    return -1;
}

} // namespace imaging
