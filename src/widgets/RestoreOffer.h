// The offer to restore the selection of a run that ended without saving it: a small window
// beside the main window that takes no grab, so the main window works as usual meanwhile.
#pragma once

#include "tk/interp.h"
#include "tk/widget.h"

#include <functional>
#include <utility>
#include <vector>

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

class RestoreOffer {
  public:
    // Shows the offer beside the main window. "恢复" calls `restore`, "放弃" and closing the
    // window call `discard`; either closes the offer first.
    RestoreOffer(tk::Interp& in, tk::Obj font, std::function<void()> restore,
                 std::function<void()> discard);
    // Destroys the window if it is still there.
    ~RestoreOffer();
    RestoreOffer(const RestoreOffer&) = delete;
    RestoreOffer& operator=(const RestoreOffer&) = delete;

    const tk::Widget& widget() const { return top_; }
    const tk::Widget& restore_button() const { return restore_; }
    const tk::Widget& discard_button() const { return discard_; }
    bool is_open() const;
    // Takes the window away; the callbacks are not called.
    void close();

  private:
    void place_beside_main();

    tk::Interp& in_;
    std::vector<tk::Command> commands_;
    tk::Widget top_;
    tk::Widget restore_;
    tk::Widget discard_;
};
