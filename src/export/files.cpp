/*
 * Splits and joins paths as plain text, turns fields to and from a form that fits on one line,
 * reads list files and hands out scratch paths. Both list readers differ only in how they get the
 * bytes: they share one splitter, which applies the size and NUL checks before it cuts lines.
 * Lines come back still escaped, so a caller decodes the fields itself. Scratch paths rest on a
 * folder name and a counter held without a lock, so threads sharing one object must take turns.
 */
#include "export/files.h"

#include "base/error.h"
#include "base/file.h"
#include "base/folder.h"
#include "export/error.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace exporting::files {

std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a/b.jpg" gives "/a" and "b.jpg" gives ".". The slash at index 0 has its own case, since
// cutting there would leave "/b.jpg" with an empty folder instead of "/".
std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string line_escaped(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes from 0x80 up (UTF-8 names) are not taken for control characters and
    // the shifts stay within the 16 digits.
    for (unsigned char c : text) {
        // '%' is escaped too, which keeps the text reversible: "5%" and a tab become "5%25%09".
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

// On false, `out` keeps what was decoded before the bad '%', so it must not be used.
bool line_unescaped(std::string_view text, std::string& out) {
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
        // Both digits must be consumed: "%4x" stops after the 4 and is refused.
        if (r.ptr != text.data() + i + 3)
            return false;
        out += static_cast<char>(v);
        i += 2;
    }
    return true;
}

namespace {

std::vector<std::string> lines_of(const std::string& text, const std::string& path,
                                  std::size_t max_bytes, const std::string& action) {
    if (text.size() > max_bytes)
        throw base::system_error(action, path, EFBIG);
    // Every control character but the separators is escaped in a list of ours.
    if (text.find('\0') != std::string::npos)
        throw Error(action, path, "not a list of this program's (it holds NUL bytes)");
    std::vector<std::string> out;
    std::string_view rest = text;
    // Only text ended by a line break is taken: "a\n#b\n\nc" gives just "a".
    for (size_t eol; (eol = rest.find('\n')) != std::string_view::npos;) {
        const std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol + 1);
        if (!line.empty() && line.front() != '#')
            out.emplace_back(line);
    }
    return out;
}

} // namespace

std::vector<std::string> list_lines(const std::string& path, std::size_t max_bytes,
                                    const std::string& action) {
    struct stat st {};
    // lstat sees a link itself, so one whose target is gone does not count as a missing list.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
        return {}; // none yet: nothing recorded
    // One byte more than the bound tells a list that is too long from one that just fits.
    base::ReadOptions o;
    o.regular_only = true;
    o.max_bytes = max_bytes + 1;
    // Anything that keeps the list from being read whole throws: a list read as empty, or in
    // part, would be saved over later and what it recorded lost.
    return lines_of(base::read_file(path, action, o), path, max_bytes, action);
}

std::vector<std::string> list_lines(const base::Folder& folder, const std::string& name,
                                    std::size_t max_bytes, const std::string& action) {
    const auto text = folder.read(name, action, max_bytes);
    return text ? lines_of(*text, folder.path_of(name), max_bytes, action)
                : std::vector<std::string>{};
}

ScratchDir::~ScratchDir() {
    if (dir_.empty())
        return;
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string ScratchDir::new_path(const std::string& suffix) {
    if (dir_.empty()) {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec)
            base = "/tmp";
        std::string templ = (base / "pc-export-XXXXXX").string();
        // mkdtemp writes the name it chose over the X's, so it needs a writable, NUL-ended copy.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data()))
            throw base::system_error("cannot create temporary folder", templ, errno);
        // Set only after success, so a failed call leaves no folder recorded and the next one
        // tries again.
        dir_ = buf.data();
    }
    // The number rises whatever the suffix: "0.png", then "1.jpg". No file is created here.
    return join(dir_, std::to_string(next_++) + suffix);
}

} // namespace exporting::files
