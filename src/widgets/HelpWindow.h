// The key help "快捷键": a small window beside the main window that lists every key and mouse
// action of the program, one line each. It takes no grab, so the main window works meanwhile;
// Escape or its close button closes it.
#pragma once

#include "tk/interp.h"
#include "tk/widget.h"

#include <string>
#include <utility>
#include <vector>

class HelpWindow {
  public:
    // {keys as Tk names them, what they do}.
    using Lines = std::vector<std::pair<std::string, std::string>>;
    // Shows the window beside the main window, with the focus (so that Escape reaches it): the
    // lines of the main window's keys, then other_lines().
    HelpWindow(tk::Interp& in, const tk::Obj& font, Lines key_lines);
    // Destroys the window if it is still there.
    ~HelpWindow();
    HelpWindow(const HelpWindow&) = delete;
    HelpWindow& operator=(const HelpWindow&) = delete;

    const tk::Widget& widget() const { return top_; }
    bool is_open() const;
    // Takes the window away and gives the keys back to the main window.
    void close();
    // Brings an open window to the front again, with the focus.
    void raise();

    // The lines of what the main window's key table does not bind: Escape (bound on the album
    // name entry and on this window) and the pointer.
    static const Lines& other_lines();

  private:
    tk::Interp& in_;
    tk::Command close_;
    tk::Widget top_;
};
