// Small non-modal windows (the restore offer, the key help) sit beside the main window, never
// over it, so that the main window stays in view and in use.
#pragma once

#include "tk/interp.h"
#include "tk/widget.h"

#include <utility>

// A window's outer rectangle on the screen, in pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where a window of `width` x `height` goes beside `main` on a screen of `screen_width` x
// `screen_height`, `gap` pixels away: to its right, else below, else to its left, else above;
// when the screen has room on no side, in the screen's bottom-right corner.
std::pair<int, int> offer_position(const ScreenRect& main, int width, int height, int screen_width,
                                   int screen_height, int gap);

// Moves the toplevel `top` (withdrawn, its contents built) beside the main window, `gap` pixels
// away from the window manager's frame.
void place_beside_main(tk::Interp& in, const tk::Widget& top, int gap);
