// The one error shape of file and system calls: what we were doing, to which file, and why.
#pragma once

#include <stdexcept>
#include <string>

namespace base {

// A failed operation on a file. what() reads "<action> "<file>": <reason>", the reason being
// the system's or a library's own text, so whoever shows it can tell what failed, where and why.
class FileError : public std::runtime_error {
  public:
    FileError(const std::string& action, const std::string& file, const std::string& reason);

    const std::string& action() const { return action_; }
    const std::string& file() const { return file_; }
    const std::string& reason() const { return reason_; }

  private:
    std::string action_;
    std::string file_;
    std::string reason_;
};

// The system's text for an errno value ("No such file or directory").
std::string system_reason(int err);

// The error for a failed system call on `file`: throw base::system_error("cannot read", p, errno).
FileError system_error(const std::string& action, const std::string& file, int err);

} // namespace base
