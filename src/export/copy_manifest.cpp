#include "export/copy_manifest.h"

#include "base/error.h"
#include "base/file.h"
#include "export/error.h"
#include "export/files.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace exporting {

namespace {

// One line per copy: "<size> <seconds>.<nanoseconds> <name>", the name with '%', control
// characters and DEL as %XX, so any file name fits on one line. Later lines win.
// A list longer than this was not written by us.
constexpr std::size_t max_list_bytes = 64u << 20;

constexpr const char* header = "# copies written here by the photo export; an unchanged file "
                               "listed here may be replaced by the next export\n";

template <class N> bool number(std::string_view& text, char end, N& out) {
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    if (r.ec != std::errc() || r.ptr == text.data() + text.size() || *r.ptr != end)
        return false;
    text.remove_prefix(static_cast<size_t>(r.ptr - text.data()) + 1);
    return true;
}

} // namespace

bool CopyManifest::stamp_of(const std::string& path, Stamp& out) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    out.size = st.st_size;
    out.mtime = st.st_mtim;
    return true;
}

CopyManifest::CopyManifest(std::string folder) : folder_(std::move(folder)) {
    for (const std::string& text :
         files::list_lines(files::join(folder_, file_name), max_list_bytes, read_action)) {
        std::string_view line = text;
        Stamp s;
        long long sec = 0;
        long nsec = 0;
        std::string name;
        if (!number(line, ' ', s.size) || !number(line, '.', sec) || !number(line, ' ', nsec) ||
            !files::line_unescaped(line, name) || name.empty())
            continue;
        s.mtime.tv_sec = static_cast<std::time_t>(sec);
        s.mtime.tv_nsec = nsec;
        listed_[name] = s;
    }
}

bool CopyManifest::ours(const std::string& name) const {
    auto it = listed_.find(name);
    Stamp now;
    return it != listed_.end() && stamp_of(files::join(folder_, name), now) && now == it->second;
}

std::vector<std::string> CopyManifest::names() const {
    std::vector<std::string> out;
    for (const auto& [name, stamp] : listed_)
        out.push_back(name);
    return out;
}

void CopyManifest::add(const std::string& name) {
    const std::string list = files::join(folder_, file_name);
    const std::string action = "cannot record album copy";
    Stamp s;
    if (!stamp_of(files::join(folder_, name), s))
        throw base::system_error(action, files::join(folder_, name), ENOENT);
    std::string line = std::to_string(s.size) + " " + std::to_string(s.mtime.tv_sec) + "." +
                       std::to_string(s.mtime.tv_nsec) + " " + files::line_escaped(name) + "\n";
    struct stat st {};
    if (::lstat(list.c_str(), &st) != 0)
        line = header + line;
    // Appended, so that a crash loses at most the line being written. Not through a link, and
    // never waiting on a FIFO someone put there.
    base::File f(list, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, action);
    if (!S_ISREG(f.status(action).st_mode))
        throw Error(action, list, "not a regular file");
    f.write_all(line, action);
    f.close(action);
    listed_[name] = s;
}

} // namespace exporting
