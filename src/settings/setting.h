// The built-in default settings.
#pragma once

#include "settings/convert.h"

namespace settings {

// A fresh object with the thirteen default settings, in the order the settings file uses.
// The caller owns it and may change it freely.
Json s();

} // namespace settings
