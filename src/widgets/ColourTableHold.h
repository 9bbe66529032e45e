// Tk builds a colour table for the first photo shown on a colormap, with one X round trip per
// colour level (256 here), and frees it with the last photo shown. Without a photo to keep it,
// every picture the viewer shows would pay for that again: 50 to 100 ms on a busy display.
// This holds one display instance of a 1 x 1 photo for the life of the canvas.
#pragma once

#include "tk/interp.h"
#include "tk/photo.h"

#include <string>

class ColourTableHold {
  public:
    // Holds it for the Tk window `window` (a path name). Throws tk::Error with Tk's message.
    ColourTableHold(tk::Interp& in, const std::string& window);
    // Lets the display instance go, unless the interpreter went first.
    ~ColourTableHold();
    ColourTableHold(const ColourTableHold&) = delete;
    ColourTableHold& operator=(const ColourTableHold&) = delete;

  private:
    tk::Interp& in_;
    tk::Photo photo_;
    void* token_ = nullptr; // Tk_Image: tk.h stays out of the header, for X11's macros
};
