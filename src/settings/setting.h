// The built-in default settings.
#pragma once

#include "settings/convert.h"

namespace settings {

// A fresh object with the thirteen default settings, in the order the settings file uses.
// The caller owns it and may change it freely.
Json s();

// Settings added after the default file took its form, with the value a file without them
// reads as. They are never written into the default file, which stays as it always was; a file
// holds one once the user has changed it in the settings dialog.
const Json& added_defaults();

} // namespace settings
