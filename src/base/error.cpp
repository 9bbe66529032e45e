/*
 * Builds the single text that what() returns and keeps the action, file and reason beside it, so a
 * catcher can use either. Both constructors end in message(), and system_error fills in its reason
 * through system_reason.
 */
#include "base/error.h"

#include <system_error>

namespace base {

namespace {

std::string message(bool file_first, const std::string& action, const std::string& file,
                    const std::string& reason) {
    std::string out;
    const auto add = [&](const std::string& part, const char* separator) {
        // An empty part brings no separator either: without a file, the text is "cannot read:
        // reason".
        if (part.empty())
            return;
        if (!out.empty())
            out += separator;
        out += part;
    };
    if (file_first) {
        add(file, ": ");
        add(action, ": ");
    } else {
        add(action, " ");
        // An empty file stays unquoted, since add would not skip a bare pair of quotes.
        add(file.empty() ? file : "\"" + file + "\"", " ");
    }
    add(reason, ": ");
    return out;
}

} // namespace

Error::Error(const std::string& action, const std::string& file, const std::string& reason)
    : Error(Form::action_first, action, file, reason) {}

Error::Error(Form form, const std::string& action, const std::string& file,
             const std::string& reason)
    : std::runtime_error(message(form == Form::file_first, action, file, reason)), action_(action),
      file_(file), reason_(reason) {}

std::string system_reason(int err) {
    return std::system_category().message(err);
}

Error system_error(const std::string& action, const std::string& file, int err) {
    return Error(action, file, system_reason(err));
}

} // namespace base
