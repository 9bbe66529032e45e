// The export's one error type, apart from the workbook so that every unit of the export can
// throw it without seeing libxlsxwriter.
#pragma once

#include "base/error.h"

namespace exporting {

// A failed export. what() reads "<action> "<file>": <reason>", the reason being the library's or
// the system's own text.
using Error = base::FileError;

} // namespace exporting
