// The main window's size and place across runs, and full screen.
//
// The place is kept in the settings file under "window_geometry" as Tk's geometry text,
// "1200x900+40+30", with "zoomed " in front when the window was maximised. A file without the
// key opens the window at 800x600 where the window manager puts it, and a run that leaves the
// window as it opened writes nothing, so the default settings file stays as it was.
#pragma once

#include "settings/name.h"
#include "tk/interp.h"

#include <optional>
#include <string>

struct WindowPlacement {
    int width = 800;
    int height = 600;
    std::optional<std::pair<int, int>> position; // absent: where the window manager puts it
    bool zoomed = false;
};

// Reads the text of "window_geometry"; nullopt for anything that is not one (so a hand-edited
// value that makes no sense opens the default window, not a window of no size).
std::optional<WindowPlacement> parse_placement(const std::string& text);
std::string format_placement(const WindowPlacement& p);

class WindowPlace {
  public:
    static constexpr const char* key = "window_geometry";

    // Applies the kept place (or 800x600, times the screen's `scale`) to "." before it is first
    // shown.
    WindowPlace(tk::Interp& in, const settings::Record& settings, double scale = 1);

    // F11: full screen on and off; the place kept is the one before full screen.
    void toggle_fullscreen();
    bool fullscreen() const { return fullscreen_; }

    // At close: puts the window's place into `settings` when the file holds one already or
    // the window is no longer where and as large as it first showed; true when it changed the
    // record.
    bool store(settings::Record& settings);

  private:
    WindowPlacement current() const;

    tk::Interp& in_;
    tk::Command mapped_; // takes the place the window first showed at
    std::string opened_; // that place, once the window is mapped
    std::optional<WindowPlacement> before_fullscreen_;
    bool fullscreen_ = false;
};
