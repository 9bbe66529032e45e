// Ties the program's toplevel windows to its process on X11, as window managers and desktop
// tools expect (`xdotool search --pid`, a window manager's "kill this program"): each toplevel
// wrapper gets the standard _NET_WM_PID and WM_CLIENT_MACHINE properties, which Tk 8.6 does not
// set. The main window, the program's own dialogs and Tk's standard dialogs alike.
#pragma once

#include "tk/interp.h"

#include <string>

namespace tk {

// Marks every toplevel of `in` when it is mapped (also those made later); the returned command
// serves the binding and must live as long as the interpreter's windows.
Command mark_toplevels_with_process(Interp& in);

// The X window that the window manager sees for toplevel `path` (Tk's wrapper around it), or 0
// while it has none.
unsigned long wrapper_window(Interp& in, const std::string& path);

} // namespace tk
