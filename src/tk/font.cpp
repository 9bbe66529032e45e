/*
 * Keeps one Tk reference per font description so that the fonts stay in Tk's cache, and returns
 * those references in release(), which is reached from the main window's destroy event or the
 * destructor.
 */
#include "tk/font.h"

#include <tk.h>

namespace tk {

struct FontHoldEvents {
    static void on_event(ClientData self, XEvent* event) {
        // The structure mask also delivers events such as resizing and mapping, which must not
        // drop the fonts.
        if (event->type == DestroyNotify)
            static_cast<FontHold*>(self)->release();
    }
};

FontHold::FontHold(Interp& in) : in_(in) {}

FontHold::~FontHold() {
    release();
}

void FontHold::hold(const Obj& font) {
    std::string key = font.str();
    if (held_.count(key))
        return;
    if (!main_) {
        if (!in_.has_main_window())
            return;
        Tk_Window main = Tk_MainWindow(in_.raw());
        // Tk frees its font cache with the main window: the fonts must be let go before that.
        Tk_CreateEventHandler(main, StructureNotifyMask, FontHoldEvents::on_event, this);
        main_ = main;
    }
    Tk_Font f = Tk_AllocFontFromObj(in_.raw(), static_cast<Tk_Window>(main_), font.get());
    if (!f)
        throw Error(Obj(Tcl_GetObjResult(in_.raw())).str());
    held_.emplace(std::move(key), f);
}

void FontHold::release() noexcept {
    // A null main_ makes a second call harmless, as when the destructor follows the destroy event.
    if (!main_)
        return;
    for (auto& [key, f] : held_)
        Tk_FreeFont(static_cast<Tk_Font>(f));
    held_.clear();
    Tk_DeleteEventHandler(static_cast<Tk_Window>(main_), StructureNotifyMask,
                          FontHoldEvents::on_event, this);
    main_ = nullptr;
}

} // namespace tk
