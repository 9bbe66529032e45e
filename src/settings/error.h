// The one error type of the settings layer: the file concerned and the library's own reason.
#pragma once

#include "base/error.h"

#include <string>

namespace settings {

class Error : public base::Error {
  public:
    // Message "<file>: <reason>", so whoever shows it can tell which file failed and why.
    Error(const std::string& file, const std::string& reason)
        : base::Error(Form::file_first, "", file, reason) {}
    // A failure not tied to one file (a bad value, a bad key).
    explicit Error(const std::string& reason) : Error("", reason) {}
    // A failed file operation in the settings' form "<file>: <action>: <reason>".
    explicit Error(const base::Error& e)
        : base::Error(Form::file_first, e.action(), e.file(), e.reason()) {}
};

} // namespace settings
