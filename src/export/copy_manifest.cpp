#include "export/copy_manifest.h"

#include "base/error.h"
#include "export/error.h"
#include "export/files.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

namespace exporting {

namespace {

// One line per copy: "<size> <seconds>.<nanoseconds> <name>", the name with '%', control
// characters and DEL as %XX, so any file name fits on one line. A copy being written is
// announced by the same line behind "? ", which builds that know only the first form pass over;
// they still read every copy that was confirmed. Later lines win.
// A list longer than this was not written by us.
constexpr std::size_t max_list_bytes = 64u << 20;

constexpr const char* header = "# copies written here by the photo export; an unchanged file "
                               "listed here may be replaced by the next export\n";
constexpr std::string_view announced_mark = "? ";

// The temporaries of a rewritten list share the copies' prefix, so that the next export clears
// what a killed one left.
constexpr const char* list_temp_prefix = ".copy-";

template <class N> bool number(std::string_view& text, char end, N& out) {
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    if (r.ec != std::errc() || r.ptr == text.data() + text.size() || *r.ptr != end)
        return false;
    text.remove_prefix(static_cast<size_t>(r.ptr - text.data()) + 1);
    return true;
}

bool parse(std::string_view line, CopyManifest::Stamp& s, std::string& name) {
    long long sec = 0;
    long nsec = 0;
    if (!number(line, ' ', s.size) || !number(line, '.', sec) || !number(line, ' ', nsec) ||
        !files::line_unescaped(line, name) || name.empty())
        return false;
    s.mtime.tv_sec = static_cast<std::time_t>(sec);
    s.mtime.tv_nsec = nsec;
    return true;
}

std::string line_of(const CopyManifest::Stamp& s, const std::string& name) {
    return std::to_string(s.size) + " " + std::to_string(s.mtime.tv_sec) + "." +
           std::to_string(s.mtime.tv_nsec) + " " + files::line_escaped(name) + "\n";
}

// A copy announced but never confirmed has the size it was going to have and, within the two
// seconds of the coarsest file-system clocks, its time.
bool as_announced(const CopyManifest::Stamp& now, const CopyManifest::Stamp& announced) {
    return now.size == announced.size &&
           std::llabs(static_cast<long long>(now.mtime.tv_sec - announced.mtime.tv_sec)) <= 2;
}

} // namespace

bool CopyManifest::stamp_of(const struct stat& st, Stamp& out) {
    if (!S_ISREG(st.st_mode))
        return false;
    out.size = st.st_size;
    out.mtime = st.st_mtim;
    return true;
}

bool CopyManifest::current(const std::string& name, Stamp& out) const {
    try {
        const auto st = folder_.entry(name, read_action);
        return st && stamp_of(*st, out);
    } catch (const base::Error&) {
        return false; // cannot be looked at: not known to be ours
    }
}

CopyManifest::CopyManifest(base::Folder folder) : folder_(std::move(folder)) {
    const auto st = folder_.entry(file_name, read_action);
    if (!st)
        return; // none yet: nothing recorded
    exists_ = true;
    lines_ = files::list_lines(folder_, file_name, max_list_bytes, read_action);
    for (const std::string& whole : lines_) {
        std::string_view line = whole;
        const bool announced = line.starts_with(announced_mark);
        if (announced)
            line.remove_prefix(announced_mark.size());
        Stamp s;
        std::string name;
        if (!parse(line, s, name))
            continue;
        Entry& e = listed_[name];
        if (announced) {
            e.announced.push_back(s);
        } else {
            e = Entry{};
            e.confirmed = true;
            e.stamp = s;
        }
    }
}

bool CopyManifest::ours(const std::string& name) const {
    auto it = listed_.find(name);
    if (it == listed_.end())
        return false;
    Stamp now;
    if (!current(name, now))
        return false;
    const Entry& e = it->second;
    if (e.confirmed && now == e.stamp)
        return true;
    for (const Stamp& a : e.announced)
        if (as_announced(now, a))
            return true;
    return false;
}

std::vector<std::string> CopyManifest::names() const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : listed_)
        out.push_back(name);
    return out;
}

void CopyManifest::append(const std::string& line) {
    // Appended, so that a crash loses at most the line being written.
    folder_.append(file_name, exists_ ? line : header + line, "cannot record album copy");
    exists_ = true;
    lines_.push_back(line.substr(0, line.size() - 1));
}

void CopyManifest::begin(const std::string& name, const Stamp& expected) {
    append(std::string(announced_mark) + line_of(expected, name));
    listed_[name].announced.push_back(expected);
}

void CopyManifest::confirm(const std::string& name, const Stamp& written) {
    append(line_of(written, name));
    Entry& e = listed_[name];
    e = Entry{};
    e.confirmed = true;
    e.stamp = written;
}

void CopyManifest::rewrite() {
    std::vector<std::string> lines;
    std::map<std::string, Entry> kept;
    for (const auto& [name, entry] : listed_) {
        Stamp now;
        if (!ours(name) || !current(name, now))
            continue;
        const std::string line = line_of(now, name);
        lines.push_back(line.substr(0, line.size() - 1));
        Entry& e = kept[name];
        e.confirmed = true;
        e.stamp = now;
    }
    listed_ = std::move(kept);
    if (lines == lines_ || (!exists_ && lines.empty()))
        return;
    std::string text = header;
    for (const auto& l : lines)
        text += l + "\n";
    folder_.replace(file_name, text, "cannot record album copy", list_temp_prefix, false);
    lines_ = std::move(lines);
    exists_ = true;
}

} // namespace exporting
