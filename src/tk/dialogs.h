// The standard dialogs, each called through its Tcl command by name so that tests can replace
// the command ("tk_messageBox", "tk_chooseDirectory", "tk_getSaveFile", "::pc::askstring").
#pragma once

#include "tk/interp.h"

#include <optional>
#include <string>

namespace tk::dialogs {

// Defines ::pc::askstring; called once per interpreter before askstring is used.
void install(Interp& in);

// OK/Cancel question; true for OK.
bool askokcancel(Interp& in, const std::string& title, const std::string& message);
// Error message with an OK button.
void showerror(Interp& in, const std::string& title, const std::string& message);
void showinfo(Interp& in, const std::string& title, const std::string& message);
// Folder chooser; empty when cancelled.
std::string askdirectory(Interp& in);
// Save-file chooser with only a default extension; empty when cancelled.
std::string asksaveasfilename(Interp& in, const std::string& defaultextension);
// One-line text query; no value when cancelled.
std::optional<std::string> askstring(Interp& in, const std::string& title,
                                     const std::string& prompt);

} // namespace tk::dialogs
