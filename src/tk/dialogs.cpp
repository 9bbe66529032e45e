#include "tk/dialogs.h"

namespace tk::dialogs {

namespace {

// The text query: a small modal Toplevel. Title and prompt arrive as arguments, so no data is
// ever part of this script. Returns a list: {} when cancelled, else a one-element list.
constexpr const char* askstring_proc = R"tcl(
proc ::pc::askstring {title prompt} {
    set w .pc_askstring
    catch {destroy $w}
    toplevel $w
    wm title $w $title
    wm transient $w .
    wm resizable $w 0 0
    label $w.prompt -text $prompt -anchor w -justify left
    entry $w.entry -width 30
    frame $w.buttons
    button $w.buttons.ok -text OK -width 8 -command [list set ::pc::askstring_result ok]
    button $w.buttons.cancel -text Cancel -width 8 -command [list set ::pc::askstring_result cancel]
    pack $w.prompt -side top -fill x -padx 10 -pady {10 4}
    pack $w.entry -side top -fill x -padx 10 -pady 4
    pack $w.buttons -side top -pady {4 10}
    pack $w.buttons.ok $w.buttons.cancel -side left -padx 6
    bind $w.entry <Return> [list set ::pc::askstring_result ok]
    bind $w <Escape> [list set ::pc::askstring_result cancel]
    wm protocol $w WM_DELETE_WINDOW [list set ::pc::askstring_result cancel]
    set ::pc::askstring_result ""
    update idletasks
    set x [expr {[winfo rootx .] + ([winfo width .] - [winfo reqwidth $w]) / 2}]
    set y [expr {[winfo rooty .] + ([winfo height .] - [winfo reqheight $w]) / 2}]
    wm geometry $w +[expr {max($x, 0)}]+[expr {max($y, 0)}]
    focus $w.entry
    catch {grab $w}
    vwait ::pc::askstring_result
    set answer [$w.entry get]
    catch {grab release $w}
    destroy $w
    if {$::pc::askstring_result eq "ok"} {
        return [list $answer]
    }
    return {}
}
)tcl";

} // namespace

void install(Interp& in) {
    in.eval_constant(askstring_proc);
    // Tk's message box breaks its lines at three inches, inside a path if need be; ours are laid
    // out by their callers, one path a line, so only a line wider than the screen is broken.
    // Above the box's own widgetDefault, below what a user's option file says.
    in.eval_constant("option add *Dialog.msg.wrapLength [expr {[winfo screenwidth .] - 100}] "
                     "startupFile\n"
                     "option add *Dialog.dtl.wrapLength [expr {[winfo screenwidth .] - 100}] "
                     "startupFile\n");
}

// tk_messageBox returns the symbolic name of the chosen button, here "ok" or "cancel", whatever
// language the button labels are in.
bool askokcancel(Interp& in, const std::string& title, const std::string& message) {
    return in.call("tk_messageBox", "-type", "okcancel", "-icon", "question", "-title", title,
                   "-message", message)
               .str() == "ok";
}

void showerror(Interp& in, const std::string& title, const std::string& message) {
    in.call("tk_messageBox", "-type", "ok", "-icon", "error", "-title", title, "-message", message);
}

void showinfo(Interp& in, const std::string& title, const std::string& message) {
    in.call("tk_messageBox", "-type", "ok", "-icon", "info", "-title", title, "-message", message);
}

std::string askdirectory(Interp& in) {
    return in.call("tk_chooseDirectory").str();
}

// Tk adds the default extension to a typed name that has none: with ".txt", "notes" comes back as
// "notes.txt".
std::string asksaveasfilename(Interp& in, const std::string& defaultextension) {
    return in.call("tk_getSaveFile", "-defaultextension", defaultextension).str();
}

std::optional<std::string> askstring(Interp& in, const std::string& title,
                                     const std::string& prompt) {
    // The list keeps an empty answer apart from a cancelled one: OK on an empty entry gives a list
    // holding one empty string, returned as "", while Cancel gives an empty list and so no value.
    auto answer = to_list(in, in.call("::pc::askstring", title, prompt));
    if (answer.empty())
        return std::nullopt;
    return answer.front().str();
}

} // namespace tk::dialogs
