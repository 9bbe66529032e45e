/*
 * Gets one image instance for the window in the constructor and frees it in the destructor; its
 * change callback does nothing, since nothing is drawn from it.
 */
#include "widgets/ColourTableHold.h"

// Last: X11's macros (None, Bool, Status) must not reach the headers above.
#include <tk.h>

namespace {

void unchanged(ClientData, int, int, int, int, int, int) {}

} // namespace

ColourTableHold::ColourTableHold(tk::Interp& in, const std::string& window) : in_(in), photo_(in) {
    Tk_Window main = Tk_MainWindow(in.raw());
    Tk_Window win = main ? Tk_NameToWindow(in.raw(), window.c_str(), main) : nullptr;
    if (!win)
        throw tk::Error(tk::Obj(Tcl_GetObjResult(in.raw())).str());
    const unsigned char pixel[3] = {0xaa, 0xaa, 0xaa};
    photo_.put(pixel, 1, 1, 3);
    token_ = Tk_GetImage(in.raw(), win, photo_.name().c_str(), unchanged, nullptr);
    if (!token_)
        throw tk::Error(tk::Obj(Tcl_GetObjResult(in.raw())).str());
}

ColourTableHold::~ColourTableHold() {
    // This body runs before photo_ is destroyed, so the instance goes before its image.
    if (token_ && in_.raw() && !Tcl_InterpDeleted(in_.raw()))
        Tk_FreeImage(static_cast<Tk_Image>(token_));
}
