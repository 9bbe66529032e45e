#include "widgets/ControlFont.h"
#include "base/diagnostics.h"

#include "base/diagnostics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

int drawn_font_size(int size) {
    const int drawn = std::clamp(size, -max_drawn_font_size, max_drawn_font_size);
    // Every control asks for the font: one line per value, not one per control.
    static std::optional<int> told;
    if (drawn != size && told != size) {
        told = size;
        base::diagnose("", "text_size " + std::to_string(size) +
                               " is too large to draw; the controls use " + std::to_string(drawn) +
                               " (the settings keep " + std::to_string(size) + ")");
    }
    return drawn;
}

namespace {

// The pixel size of a {family size} font: Tk takes positive sizes as points.
int pixel_size(tk::Interp& in, const std::vector<tk::Obj>& font) {
    const int size = tk::to_int(in, font.at(1));
    if (size < 0)
        return -size;
    return static_cast<int>(std::lround(size * tk::to_double(in, in.call("tk", "scaling"))));
}

} // namespace

int largest_fitting(int low, int high, const std::function<bool(int)>& fits) {
    if (high <= low)
        return low;
    // Each step halves what is left; a bound on the steps keeps a mistake from freezing every
    // window that fits a control.
    for (int steps = std::bit_width(static_cast<unsigned>(high - low)); steps > 0 && low < high;
         --steps) {
        const int mid = low + (high - low + 1) / 2;
        if (fits(mid))
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

int fit_control_font(const tk::Widget& control, const tk::Obj& font, int room_width, bool fit_width,
                     tk::FontHold* hold) {
    auto& in = control.interp();
    auto use = [&](const tk::Obj& f) {
        if (hold)
            hold->hold(f);
        control.configure("-font", f);
    };
    use(font);
    const int width = room_width > 0 ? room_width : control.winfo("width");
    const int height = control.winfo("height");
    // Not placed yet (Tk reports 1 x 1): its <Configure> fits it once it has its size.
    if (room_width <= 0 && width <= 1 && height <= 1)
        return 0;
    // A control given its room across takes the height it asks for.
    auto fits = [&] {
        return (!fit_width || control.winfo("reqwidth") <= width) &&
               (room_width > 0 || control.winfo("reqheight") <= height);
    };
    if (fits())
        return 0;
    // The widget computes its requested size as it is configured, so each try is exact.
    const auto words = tk::to_list(in, font);
    auto at = [&](int pixels) { use(tk::Obj::list(std::vector<tk::Obj>{words.at(0), -pixels})); };
    // Drawn at least min_fitted_pixels large, fitting or not.
    const int pixels = largest_fitting(min_fitted_pixels, pixel_size(in, words) - 1, [&](int p) {
        at(p);
        return fits();
    });
    at(pixels);
    return pixels;
}

FittedControls::FittedControls(tk::Interp& in, tk::Obj font) : font_(std::move(font)), fonts_(in) {}

void FittedControls::add(const tk::Widget& control, bool fit_width) {
    if (!resized_)
        resized_ = std::make_unique<tk::Command>(
            control.interp(), tk::procedure([this](const std::vector<tk::Obj>& a) {
                tk::check_args(a, 1, "window");
                resized(a[0].str());
            }));
    // An entry keeps its focus ring: it shows where the keys go.
    if (control.interp().call("winfo", "class", control.path()).str() != "Entry")
        control.configure("-padx", 0, "-pady", 0, "-highlightthickness", 0);
    controls_.push_back({control, fit_width});
    control.bind("<Configure>", *resized_, "%W");
    fit(controls_.back());
}

void FittedControls::set_font(tk::Obj font) {
    font_ = std::move(font);
    for (auto& c : controls_)
        fit(c);
}

void FittedControls::set_text(const tk::Widget& control, const std::string& text) {
    control.configure("-text", text);
    for (auto& c : controls_)
        if (c.widget.path() == control.path())
            fit(c);
}

void FittedControls::fit(Control& c) {
    // Tk reports a <Configure> at once for every new font, while the size stays the placer's.
    fitting_ = true;
    try {
        c.width = c.widget.winfo("width");
        c.height = c.widget.winfo("height");
        fit_control_font(c.widget, font_, 0, c.fit_width, &fonts_);
    } catch (...) {
        fitting_ = false;
        throw;
    }
    fitting_ = false;
}

void FittedControls::resized(const std::string& path) {
    // Only a new size is worth a new fit: not the <Configure> of our own font changes.
    if (fitting_)
        return;
    for (auto& c : controls_)
        if (c.widget.path() == path &&
            (c.widget.winfo("width") != c.width || c.widget.winfo("height") != c.height))
            fit(c);
}
