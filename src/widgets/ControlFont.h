// The font of the controls of the viewer, the album editor and the settings dialog: the family
// `text_font` and the size `text_size` as a whole number, read from the settings record now.
#pragma once

#include "settings/name.h"
#include "tk/interp.h"

#include <vector>

inline tk::Obj control_font(const settings::Record& s) {
    return tk::Obj::list(std::vector<tk::Obj>{s.text("text_font"), s.whole("text_size")});
}
