// Tk fonts kept loaded for controls that change their font often.
#pragma once

#include "tk/interp.h"

#include <map>
#include <string>

namespace tk {

// Tk frees a font when its last user lets go of it and loads it anew (a fontconfig match of
// about half a millisecond) the next time a widget names it. Whoever tries several sizes on a
// control at every change of its text holds the fonts it tried here, so each try after the
// first is a look-up in Tk's font cache. The fonts are let go when this object goes, or when
// Tk's main window goes, whichever comes first.
class FontHold {
  public:
    explicit FontHold(Interp& in);
    ~FontHold();
    FontHold(const FontHold&) = delete;
    FontHold& operator=(const FontHold&) = delete;

    // Keeps the font that `font` describes (as -font takes it) loaded; a description held
    // already costs a map look-up. Throws tk::Error with Tk's message for a font it refuses,
    // and does nothing once the main window is gone.
    void hold(const Obj& font);

  private:
    friend struct FontHoldEvents;
    void release() noexcept;
    Interp& in_;
    void* main_ = nullptr;              // Tk_Window with our destroy handler, while it exists
    std::map<std::string, void*> held_; // description -> Tk_Font
};

} // namespace tk
