#include "export/sidecars.h"

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/file.h"
#include "export/error.h"
#include "export/files.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace exporting {

namespace {

constexpr const char* write_action = "cannot write XMP sidecar";

// The sidecar's bytes; false when there is none. Only a regular file of a sidecar's size is
// read: a link, a folder or a FIFO in its place is left alone.
bool read_sidecar(const std::string& path, std::string& out) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return false;
        throw base::system_error(unreadable_sidecar, path, errno);
    }
    if (!S_ISREG(st.st_mode))
        throw Error(unreadable_sidecar, path, "not a regular file");
    if (static_cast<std::size_t>(st.st_size) > Sidecars::max_bytes)
        throw base::system_error(unreadable_sidecar, path, EFBIG);
    base::ReadOptions o;
    o.regular_only = true;
    o.max_bytes = Sidecars::max_bytes;
    out = base::read_file(path, unreadable_sidecar, o);
    return true;
}

// What the record must hold before the sidecar is written, so that a kill between the two
// never leaves a keyword of ours that no later export knows to take out.
SidecarOwned may_own(SidecarOwned o, const std::vector<std::string>& albums) {
    for (const auto& a : albums) {
        if (a.empty())
            continue;
        o.subject.insert(a);
        o.hierarchy.insert(std::string(keyword_root) + "|" + a);
        o.label.insert(a);
    }
    return o;
}

} // namespace

std::vector<std::string> sidecar_paths(const std::string& photo, const std::string& raw) {
    std::vector<std::string> out{photo + ".xmp"};
    if (raw.empty())
        return out;
    if (raw != photo)
        out.push_back(raw + ".xmp");
    // The extension as the import tells raw names by it: after the last '.' of the file name.
    const std::string name = files::base_name(raw);
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    out.push_back(raw.substr(0, raw.size() - name.size()) + stem + ".xmp");
    return out;
}

Sidecars::Folder& Sidecars::folder(const std::string& path) {
    struct stat st {};
    auto& f = ::stat(path.c_str(), &st) == 0 ? folders_[{st.st_dev, st.st_ino}] : unstated_[path];
    if (f.path.empty())
        f.path = path;
    return f;
}

void Sidecars::add(const std::vector<std::string>& sidecars, const std::string& album) {
    const std::string keyword = keyword_text(album);
    for (const auto& s : sidecars) {
        auto& albums = folder(files::folder_of(s)).albums[files::base_name(s)];
        if (std::find(albums.begin(), albums.end(), keyword) == albums.end())
            albums.push_back(keyword);
    }
}

void Sidecars::add_folder(const std::string& path) {
    folder(path);
}

Sidecars::Outcome Sidecars::write() {
    Outcome out;
    for (auto& [id, f] : folders_)
        write_folder(f, out);
    for (auto& [path, f] : unstated_)
        write_folder(f, out);
    return out;
}

void Sidecars::write_folder(Folder& f, Outcome& out) {
    // Without the record no keyword could be taken out again, and a record saved in its place
    // would lose what it knows: on any failure here the folder stays as it is, named.
    std::optional<SidecarList> read;
    try {
        read.emplace(f.path);
    } catch (const std::exception& e) {
        out.problems.push_back(e.what());
        return;
    }
    SidecarList& list = *read;
    const SidecarList before = list;
    for (const auto& name : before.names())
        f.albums.try_emplace(name); // written into before, in no album now
    if (f.albums.empty())
        return;
    base::remove_stale_temp_files(f.path, temp_prefix);
    try {
        for (const auto& [name, albums] : f.albums)
            list.set(name, may_own(before.owned(name), albums));
        list.save();
    } catch (const std::exception& e) {
        out.problems.push_back(e.what());
        return;
    }
    for (const auto& [name, albums] : f.albums) {
        const std::string path = files::join(f.path, name);
        try {
            std::string existing;
            const bool exists = read_sidecar(path, existing);
            SidecarMerge m = merge_sidecar(existing, albums, before.owned(name), path);
            if (m.changed && m.xmp.empty() && exists) {
                // Nothing but what this program put in was left.
                if (::unlink(path.c_str()) != 0)
                    throw base::system_error(write_action, path, errno);
            } else if (m.changed && !m.xmp.empty()) {
                // Synced when it replaces another program's file: a crash must not cost that.
                base::replace_file(path, m.xmp, write_action,
                                   {.temp_prefix = temp_prefix, .sync = exists});
                ++out.written;
            }
            list.set(name, m.owned);
        } catch (const std::exception& e) {
            out.problems.push_back(e.what());
            list.set(name, before.owned(name));
        }
    }
    try {
        list.save();
    } catch (const std::exception& e) {
        out.problems.push_back(e.what());
    }
}

} // namespace exporting
