// Path helpers of the export and its scratch folder. Reading and replacing files: base/.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {
class Folder;
}

namespace exporting::files {

// `folder` + "/" + `name`, without doubling a trailing slash.
std::string join(const std::string& folder, const std::string& name);
// The last path component (text after the last '/').
std::string base_name(const std::string& path);
// The folder part of `path`, "." when it has none.
std::string folder_of(const std::string& path);

// A text of any bytes as one field of a line of the export's lists: '%', control characters
// (tab and line breaks included) and DEL as '%' and two upper-case hex digits.
std::string line_escaped(std::string_view text);
// The text back; false for a '%' without two hex digits after it.
bool line_unescaped(std::string_view field, std::string& out);

// The lines of one of the export's list files, without the line breaks: comments ("#...") and
// empty lines left out, and a last line without a break (cut short by a crash). None when the
// file does not exist. A list that exists but cannot be read whole (not a regular file, longer
// than `max_bytes`, unreadable, or holding bytes no list of ours has) throws Error with
// `action` and `path`: what it records must not be taken for nothing and saved over.
std::vector<std::string> list_lines(const std::string& path, std::size_t max_bytes,
                                    const std::string& action);
// The same for the list `name` of `folder`, read from the folder's descriptor: a link at the
// name is not followed but refused (base::Folder::link_reason).
std::vector<std::string> list_lines(const base::Folder& folder, const std::string& name,
                                    std::size_t max_bytes, const std::string& action);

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
