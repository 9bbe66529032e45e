/*
 * Works out the desktop's scale from text settings and applies it to Tk. apply_screen_scale
 * gathers the X resource text and GDK_SCALE, screen_scale chooses between them, and the parsers
 * turn missing or malformed values into 0, meaning not stated.
 */
#include "tk/screen_scale.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

// Last: X11's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <tk.h>

namespace tk {

namespace {

// A positive finite number filling all of `text` but surrounding blanks, else 0.
double positive(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return 0;
    const std::string t = text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // strtod must stop exactly at the trimmed text's end: "192" gives 192, while "192dpi", "inf"
    // and "-1" give 0.
    return end == t.c_str() + t.size() && std::isfinite(v) && v > 0 ? v : 0;
}

double xft_dpi(const char* resources) {
    if (!resources)
        return 0;
    std::istringstream lines(resources);
    double dpi = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        // A malformed later entry therefore resets an earlier good one to 0.
        if (name == "Xft.dpi")
            dpi = positive(line.substr(colon + 1)); // the last one counts, as in the database
    }
    return dpi;
}

} // namespace

double screen_scale(const char* resources, const char* gdk_scale) {
    // A positive Xft.dpi wins even at 96, which gives 1 and leaves gdk_scale unread.
    if (const double dpi = xft_dpi(resources); dpi > 0)
        return dpi / 96;
    if (gdk_scale)
        if (const double s = positive(gdk_scale); s > 0)
            return s;
    return 1;
}

double apply_screen_scale(Interp& in) {
    Tk_Window main = Tk_MainWindow(in.raw());
    const char* resources = main ? XResourceManagerString(Tk_Display(main)) : nullptr;
    const double scale = screen_scale(resources, std::getenv("GDK_SCALE"));
    if (scale < least_screen_scale)
        return 1;
    // At scale 2 this is 192 / 72, about 2.67 pixels per point.
    in.call("tk", "scaling", scale * 96 / 72);
    return scale;
}

int scaled(int pixels, double scale) {
    return static_cast<int>(std::lround(pixels * scale));
}

} // namespace tk
