// The export's one error type, apart from the workbook so that every unit of the export can
// throw it without seeing libxlsxwriter.
#pragma once

#include "base/error.h"

namespace exporting {

// A failed export. what() reads "<action> "<file>": <reason>", the reason being the library's or
// the system's own text.
using Error = base::Error;

// The action of the Error for a photo that cannot be read or decoded (gone, cut off, not a
// picture): such a photo is left out of the export and named, while any other Error ends it.
inline constexpr const char* cannot_read_photo = "cannot read photo";

} // namespace exporting
