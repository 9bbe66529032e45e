// Path helpers of the export and its scratch folder. Reading and replacing files: base/.
#pragma once

#include <string>

namespace exporting::files {

// `folder` + "/" + `name`, without doubling a trailing slash.
std::string join(const std::string& folder, const std::string& name);
// The last path component (text after the last '/').
std::string base_name(const std::string& path);
// The folder part of `path`, "." when it has none.
std::string folder_of(const std::string& path);

// A private folder under the system temp folder, made on first use and removed with its contents
// on destruction.
class ScratchDir {
  public:
    ScratchDir() = default;
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // A path inside the folder that no earlier call returned, ending in `suffix`.
    std::string new_path(const std::string& suffix);

  private:
    std::string dir_;
    unsigned next_ = 0;
};

} // namespace exporting::files
