// The one error type of the settings layer: the file concerned and the library's own reason.
#pragma once

#include <stdexcept>
#include <string>

namespace settings {

class Error : public std::runtime_error {
  public:
    // Message "<file>: <reason>", so whoever shows it can tell which file failed and why.
    Error(const std::string& file, const std::string& reason)
        : std::runtime_error(file + ": " + reason), file_(file) {}
    // A failure not tied to one file (a bad value, a bad key).
    explicit Error(const std::string& reason) : std::runtime_error(reason) {}

    // The file the failure concerns; empty when none.
    const std::string& file() const { return file_; }

  private:
    std::string file_;
};

} // namespace settings
