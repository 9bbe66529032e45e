// A small modal window for long work: a count "k / n", one line saying what is being done, a
// ttk::progressbar and a Cancel button that holds the keyboard focus.
#pragma once

#include "tk/interp.h"
#include "tk/widget.h"

#include <functional>
#include <string>

// Where a window `width` x `height` goes so that it sits over the middle of its owner, whose
// inner area is at (`owner_x`, `owner_y`) on the screen and `owner_width` x `owner_height`
// large: a "wm geometry" position text ("+350+270", "+-20+5").
std::string centred_position(int owner_x, int owner_y, int owner_width, int owner_height, int width,
                             int height);

class ProgressDialog {
  public:
    // Builds the dialog as a Toplevel of `owner`, transient over it and centred on it, shows it
    // and takes a local grab (once it is on screen). `on_cancel` runs on the GUI thread when the
    // user presses Cancel (mouse, Return, space or Escape) or closes the dialog, once.
    ProgressDialog(const tk::Widget& owner, const std::string& title,
                   std::function<void()> on_cancel);
    // Destroys the window, which ends its grab.
    ~ProgressDialog();
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    // Shows `done` of `total` and the line `detail`.
    void show(int done, int total, const std::string& detail);
    const tk::Widget& widget() const { return top_; }

  private:
    void cancel();
    void on_map();

    tk::Interp& in_;
    std::function<void()> on_cancel_;
    bool cancelled_ = false;
    tk::Command cancel_cmd_;
    tk::Command map_cmd_;
    tk::Widget top_;
    tk::Widget count_;
    tk::Widget detail_;
    tk::Widget bar_;
    tk::Widget button_;
};
