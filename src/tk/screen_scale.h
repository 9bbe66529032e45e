// How much larger than 96 dpi the desktop draws: the scale the strips' cells and marks follow,
// as text does.
#pragma once

#include "tk/interp.h"

namespace tk {

// Scales below this draw as at 96 dpi: nothing changes.
constexpr double least_screen_scale = 1.5;

// The scale the desktop states: Xft.dpi / 96 from `resources` (the X resource database's text,
// "name:\tvalue" lines), else the GDK_SCALE value `gdk_scale`; 1 when neither holds a positive
// number. Either may be null.
double screen_scale(const char* resources, const char* gdk_scale);

// Reads the scale of `in`'s display and the environment. At least_screen_scale or more, sets
// `tk scaling` to match (scale * 96 / 72 pixels per point) and returns it; else leaves Tk as it
// is and returns 1.
double apply_screen_scale(Interp& in);

// `pixels` at 1x drawn at `scale`, rounded.
int scaled(int pixels, double scale);

} // namespace tk
