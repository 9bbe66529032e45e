// The font of the controls of the viewer, the album editor and the settings dialog: the family
// `text_font` and the size `text_size` as a whole number, read from the settings record now.
#pragma once

#include "settings/name.h"
#include "tk/interp.h"

#include <vector>

// The largest font size, in points or (negative, as Tk takes them) pixels, that controls are
// drawn with. The X server refuses glyphs of a few thousand pixels and the program would end
// with an X error; a hand-edited settings file may hold any number.
constexpr int max_drawn_font_size = 500;

// `size` bounded to what can be drawn. The first time a size is bounded, says so on standard
// error; the settings keep the value as it was.
int drawn_font_size(int size);

inline tk::Obj control_font(const settings::Record& s) {
    return tk::Obj::list(
        std::vector<tk::Obj>{s.text("text_font"), drawn_font_size(s.whole("text_size"))});
}
