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
// A list longer than this was not written by us; what fits is read.
constexpr std::size_t max_list_bytes = 64u << 20;

constexpr const char* header = "# copies written here by the photo export; an unchanged file "
                               "listed here may be replaced by the next export\n";

std::string escaped(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool unescaped(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned v = 0;
        if (i + 3 > text.size())
            return false;
        auto r = std::from_chars(text.data() + i + 1, text.data() + i + 3, v, 16);
        if (r.ptr != text.data() + i + 3)
            return false;
        out += static_cast<char>(v);
        i += 2;
    }
    return true;
}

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
    std::string text;
    try {
        base::ReadOptions o;
        o.regular_only = true;
        o.max_bytes = max_list_bytes;
        text = base::read_file(files::join(folder_, file_name), "cannot read album copy list", o);
    } catch (const Error&) {
        return; // none yet, or not readable: nothing is taken for ours
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        if (eol == std::string_view::npos)
            break; // a line cut short by a crash while it was appended
        std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol + 1);
        Stamp s;
        long long sec = 0;
        long nsec = 0;
        std::string name;
        if (line.empty() || line.front() == '#' || !number(line, ' ', s.size) ||
            !number(line, '.', sec) || !number(line, ' ', nsec) || !unescaped(line, name) ||
            name.empty())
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

void CopyManifest::add(const std::string& name) {
    const std::string list = files::join(folder_, file_name);
    const std::string action = "cannot record album copy";
    Stamp s;
    if (!stamp_of(files::join(folder_, name), s))
        throw base::system_error(action, files::join(folder_, name), ENOENT);
    std::string line = std::to_string(s.size) + " " + std::to_string(s.mtime.tv_sec) + "." +
                       std::to_string(s.mtime.tv_nsec) + " " + escaped(name) + "\n";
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
