// The font of the controls of the viewer, the album editor and the settings dialog: the family
// `text_font` and the size `text_size` as a whole number, read from the settings record now.
#pragma once

#include "settings/name.h"
#include "tk/font.h"
#include "tk/interp.h"
#include "tk/widget.h"

#include <functional>
#include <memory>
#include <string>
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

// The smallest pixel size a control's text is drawn at to make it fit.
constexpr int min_fitted_pixels = 7;

// The largest size from `low` to `high` at which `fits` holds, `low` when none does (or when
// high < low). `fits` must hold up to some size and not beyond. Asks it at most
// bit_width(high - low) times: the search ends then even when `fits` is not monotone.
int largest_fitting(int low, int high, const std::function<bool(int)>& fits);

// Draws `control`'s text in `font` when it fits the room (by default the size the placer gave
// the control), else at the largest smaller pixel size of the same family at which it fits,
// never below min_fitted_pixels. `room_width` > 0 replaces the control's width, and its height
// is not bounded (for a control sized by its own text); `fit_width` false fits the height only
// (an entry's text scrolls).
// Returns the pixel size drawn, or 0 for `font` itself. A control not yet placed gets `font`.
// With `hold`, every size tried stays loaded there, so fitting the control again is quick.
int fit_control_font(const tk::Widget& control, const tk::Obj& font, int room_width = 0,
                     bool fit_width = true, tk::FontHold* hold = nullptr);

// The controls of one owner, each kept readable at every size: refitted when the placer resizes
// it, when the font changes and when its text is set through set_text().
class FittedControls {
  public:
    FittedControls(tk::Interp& in, tk::Obj font);
    FittedControls(const FittedControls&) = delete;
    FittedControls& operator=(const FittedControls&) = delete;

    // Draws a label or button tight (no padding, no focus ring: the room is for the text) and
    // fits it.
    void add(const tk::Widget& control, bool fit_width = true);
    void set_font(tk::Obj font);
    void set_text(const tk::Widget& control, const std::string& text);

  private:
    struct Control {
        tk::Widget widget;
        bool fit_width;
        int width = 0; // the size it was fitted to
        int height = 0;
    };
    void fit(Control& c);
    void resized(const std::string& path);
    tk::Obj font_;
    // The sizes tried: a label's text changes with every photo shown, and each change fits it.
    tk::FontHold fonts_;
    std::vector<Control> controls_;
    std::unique_ptr<tk::Command> resized_;
    bool fitting_ = false;
};
