// The one error shape of the program: what we were doing, to which file, and why.
#pragma once

#include <stdexcept>
#include <string>

namespace base {

// A failed operation: what was being done (`action`, "cannot read"), the file it concerns
// (`file`, empty when none) and the system's or a library's own text (`reason`). what() reads
// "<action> "<file>": <reason>", so whoever shows it can tell what failed, where and why. Each
// layer's own error type derives from it, so an event handler can catch this one type and show
// what(), or the file and the reason apart.
class Error : public std::runtime_error {
  public:
    Error(const std::string& action, const std::string& file, const std::string& reason);

    const std::string& action() const { return action_; }
    const std::string& file() const { return file_; }
    const std::string& reason() const { return reason_; }

  protected:
    // How what() puts the three parts together. `file_first` is the form "<file>: <action>:
    // <reason>" that the settings, decoding and journal messages have always had; either form
    // leaves out a part that is empty.
    enum class Form { action_first, file_first };
    Error(Form form, const std::string& action, const std::string& file, const std::string& reason);

  private:
    std::string action_;
    std::string file_;
    std::string reason_;
};

// The system's text for an errno value ("No such file or directory").
std::string system_reason(int err);

// The error for a failed system call on `file`: throw base::system_error("cannot read", p, errno).
Error system_error(const std::string& action, const std::string& file, int err);

} // namespace base
