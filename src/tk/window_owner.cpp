#include "tk/window_owner.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <tk.h>

#include <climits>
#include <unistd.h>

namespace tk {

namespace {

// A display error on a window that went away meanwhile is no reason to end the program.
int ignore_error(ClientData, XErrorEvent*) {
    return 0;
}

std::string host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

void mark(Tk_Window top, Window wrapper) {
    Display* d = Tk_Display(top);
    Tk_ErrorHandler guard = Tk_CreateErrorHandler(d, -1, -1, -1, ignore_error, nullptr);
    const long pid = static_cast<long>(getpid());
    XChangeProperty(d, wrapper, Tk_InternAtom(top, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // The ICCCM's machine name goes with the id: a pid means something only on its host.
    static const std::string host = host_name();
    char* names[] = {const_cast<char*>(host.c_str())};
    XTextProperty text;
    if (!host.empty() && XStringListToTextProperty(names, 1, &text)) {
        XSetWMClientMachine(d, wrapper, &text);
        XFree(text.value);
    }
    Tk_DeleteErrorHandler(guard);
}

Tk_Window toplevel_named(Interp& in, const std::string& path) {
    Tk_Window main = Tk_MainWindow(in.raw());
    if (!main)
        return nullptr;
    Tk_Window w = Tk_NameToWindow(in.raw(), path.c_str(), main);
    if (!w) {
        Tcl_ResetResult(in.raw());
        return nullptr;
    }
    return Tk_IsTopLevel(w) ? w : nullptr;
}

} // namespace

unsigned long wrapper_window(Interp& in, const std::string& path) {
    Tk_Window top = toplevel_named(in, path);
    if (!top || Tk_WindowId(top) == None)
        return 0;
    // Tk puts a toplevel's own window inside a wrapper of its making; `wm frame` would name
    // the window manager's frame instead, which is not ours to mark.
    Window root = None, parent = None, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(Tk_Display(top), Tk_WindowId(top), &root, &parent, &children, &n))
        return 0;
    if (children)
        XFree(children);
    return parent == root ? Tk_WindowId(top) : parent;
}

Command mark_toplevels_with_process(Interp& in) {
    Command marker(in, procedure([&in](const std::vector<Obj>& args) {
                       check_args(args, 1, "window");
                       const std::string path = args[0].str();
                       if (Tk_Window top = toplevel_named(in, path))
                           if (unsigned long wrapper = wrapper_window(in, path))
                               mark(top, static_cast<Window>(wrapper));
                   }));
    // Every widget's <Map> passes `all`; the command itself picks the toplevels.
    in.call("bind", "all", "<Map>", "+" + marker.script("%W"));
    return marker;
}

} // namespace tk
