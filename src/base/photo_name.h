// Which files are photos: one test for the import and the export, so that they cannot drift
// apart (a drift once left every ".jpg" photo out of the export).
#pragma once

#include <string_view>

namespace base {

// Whether a file of this name (or path) is a photo: it ends with ".jpg", ".png" or ".JPG",
// exactly in that case (".PNG", ".jpeg" and ".Jpg" are not taken).
bool accepted_photo_name(std::string_view name);

} // namespace base
