// File helpers of the export: whole-file reads and writes that report the system's own error
// text, the temporary workbook beside its destination, and a scratch folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace exporting::files {

// The system's text for an errno value.
std::string os_error(int err);

// The first `n` bytes of `path` (fewer if the file is shorter). Throws Error("cannot read photo").
std::string read_head(const std::string& path, std::size_t n);
// The whole of `path`. Throws Error("cannot read photo").
std::string read_all(const std::string& path);
// Creates or truncates `path` and writes `bytes`. Throws Error(action).
void write_all(const std::string& path, std::string_view bytes, const std::string& action);

// `folder` + "/" + `name`, without doubling a trailing slash.
std::string join(const std::string& folder, const std::string& name);
// The last path component (text after the last '/').
std::string base_name(const std::string& path);
// The folder part of `path`, "." when it has none.
std::string folder_of(const std::string& path);

// An empty file of a fresh name in the folder of `target`, made at construction, removed on
// destruction unless commit() has renamed it over `target`. If `target` is an existing file the
// temporary takes its permission bits, so replacing it keeps them.
class TempFile {
  public:
    explicit TempFile(const std::string& target);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    // Renames the temporary over the target. Throws Error("cannot write workbook").
    void commit();

  private:
    std::string target_;
    std::string path_;
    bool committed_ = false;
};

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
