// What the window says at the end of an export, built from its Report. Every path stands on a
// line of its own, and what is said of it on the line after, so that a message box never has
// to break a name to fit it.
#pragma once

#include "base/error.h"
#include "export/workbook.h"

#include <cstddef>
#include <string>
#include <vector>

namespace exporting::messages {

// The most items a list shows: a message box taller than the screen hides its own OK button.
constexpr std::size_t items_shown = 20;

// `e` as lines: its action, its file alone on the next line (when it names one) and its reason
// indented below; texts that are not valid UTF-8 shown with replacement characters.
std::string error_lines(const base::Error& e);

// A finished export from the menu: how many photos, where the workbook and the album folders
// are, and every note of the export (notes()).
std::string done(const Report& report, const std::string& xlsx_path);

// The notes of an export, each a text of its own: photos that could not be read, JPEGs that
// were gone, copies that took numbered names, links left alone, stale copies that could not be
// removed, sidecars left as they were.
// Empty when there is nothing to say.
std::vector<std::string> notes(const Report& report);

// A cancelled export, with the copies it left when there were any.
std::string cancelled(bool sound_on, int copies);

} // namespace exporting::messages
