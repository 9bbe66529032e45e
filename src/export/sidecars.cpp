#include "export/sidecars.h"

#include "base/atomic_file.h"
#include "base/folder.h"
#include "export/error.h"
#include "export/files.h"

#include <algorithm>
#include <optional>
#include <sys/stat.h>

namespace exporting {

namespace {

constexpr const char* write_action = "cannot write XMP sidecar";

// What the record must hold before the sidecar is written, so that a kill between the two
// never leaves a keyword of ours that no later export knows to take out.
SidecarOwned may_own(SidecarOwned o, const std::vector<std::string>& albums) {
    for (const auto& a : albums) {
        if (a.empty())
            continue;
        o.subject.insert(a);
        o.hierarchy.insert(std::string(keyword_root) + "|" + a);
    }
    return o;
}

// The base-name sidecar of more than one exported raw file: whichever raw it were written for,
// a converter would read it for the others as well.
std::string shared_by(const std::set<std::string>& raws) {
    std::string names;
    for (const auto& r : raws)
        names += (names.empty() ? "" : ", ") + r;
    return "the sidecar of each of the raw files " + names + ", so it is left as it is";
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

void Sidecars::add(const std::string& photo, const std::string& raw, const std::string& album) {
    const std::string keyword = keyword_text(album);
    const auto sidecars = sidecar_paths(photo, raw);
    if (!raw.empty())
        folder(files::folder_of(raw))
            .claims[files::base_name(sidecars.back())]
            .insert(files::base_name(raw));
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
    std::optional<base::Folder> dir;
    std::optional<SidecarList> read;
    try {
        dir.emplace(f.path, unreadable_sidecar);
        read.emplace(*dir);
    } catch (const std::exception& e) {
        out.problems.push_back(e.what());
        return;
    }
    SidecarList& list = *read;
    const SidecarList before = list;
    for (const auto& name : before.names())
        f.albums.try_emplace(name); // written into before, in no album now
    for (const auto& [name, raws] : f.claims)
        if (raws.size() > 1) {
            f.albums.erase(name);
            out.problems.push_back(Error(write_action, dir->path_of(name), shared_by(raws)).what());
        }
    if (f.albums.empty())
        return;
    base::remove_stale_temp_files(f.path, temp_prefix);
    try {
        // A record its user made read-only is kept as it is, and so are the sidecars it knows.
        dir->check_writable(SidecarList::file_name, SidecarList::read_action);
        for (const auto& [name, albums] : f.albums)
            list.set(name, may_own(before.owned(name), albums));
        list.save();
    } catch (const std::exception& e) {
        out.problems.push_back(e.what());
        return;
    }
    for (const auto& [name, albums] : f.albums) {
        const std::string path = dir->path_of(name);
        try {
            const auto existing = dir->read(name, unreadable_sidecar, max_bytes);
            SidecarMerge m = merge_sidecar(existing.value_or(""), albums, before.owned(name), path);
            if (m.changed) {
                // A file its user made read-only is not replaced by a rename either.
                dir->check_writable(name, write_action);
                if (m.xmp.empty()) {
                    // Nothing but what this program put in was left.
                    dir->remove(name, write_action);
                } else {
                    // Synced when it replaces another program's file: a crash must not cost that.
                    dir->replace(name, m.xmp, write_action, temp_prefix, existing.has_value());
                    ++out.written;
                }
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
