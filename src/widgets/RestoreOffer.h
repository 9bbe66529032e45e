// The offer to restore the selection of a run that ended without saving it: a small window
// beside the main window that takes no grab, so the main window works as usual meanwhile.
#pragma once

#include "tk/interp.h"
#include "tk/widget.h"
#include "widgets/BesideMain.h"

#include <functional>
#include <vector>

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
