#include "base/error.h"

#include <system_error>

namespace base {

FileError::FileError(const std::string& action, const std::string& file, const std::string& reason)
    : std::runtime_error(action + " \"" + file + "\": " + reason), action_(action), file_(file),
      reason_(reason) {}

std::string system_reason(int err) {
    return std::system_category().message(err);
}

FileError system_error(const std::string& action, const std::string& file, int err) {
    return FileError(action, file, system_reason(err));
}

} // namespace base
