#include "export/album_copies.h"

#include "base/atomic_file.h"
#include "base/cpus.h"
#include "base/error.h"
#include "base/file.h"
#include "export/files.h"
#include "export/pictures.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace exporting {

namespace {

// "name (n).ext", splitting the extension the way std::filesystem does ("IMG.JPG" -> "IMG (2).JPG",
// ".jpg" -> ".jpg (2)").
std::string numbered(const std::string& name, int n) {
    fs::path p(name);
    return p.stem().string() + " (" + std::to_string(n) + ")" + p.extension().string();
}

// The folders under `base` of `albums` that exist, by folder-name component: no folder (an album
// never copied) or a link in its place has nothing of ours in it.
std::map<std::string, std::string> existing_album_folders(const std::string& base,
                                                          const std::vector<std::string>& albums) {
    std::map<std::string, std::string> out;
    for (const auto& album : albums) {
        const std::string component = album_folder_component(album);
        const std::string folder = files::join(base, component);
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(folder, ec)))
            out.emplace(component, folder);
    }
    return out;
}

unsigned thread_count(unsigned asked) {
    if (asked > 0)
        return asked;
    return base::pool_threads(AlbumCopies::max_threads);
}

} // namespace

AlbumCopies::AlbumCopies(std::string base, const std::vector<std::string>& sources,
                         std::ostream& diagnostics, Report& report, bool originals,
                         unsigned threads)
    : base_(std::move(base)), originals_(originals), diagnostics_(diagnostics), report_(report),
      // Enough queued work that no thread waits while the oldest copy is written, and few
      // enough photos held in memory that it stays flat however many are exported.
      look_ahead_(2 * std::size_t{thread_count(threads)}), pool_(thread_count(threads)) {
    for (const auto& p : sources) {
        struct stat st {};
        // A photo that is gone now cannot be overwritten; reading it fails later with its reason.
        if (::stat(p.c_str(), &st) == 0)
            sources_.emplace(st.st_dev, st.st_ino);
    }
}

CopyManifest& AlbumCopies::manifest(const std::string& folder) {
    auto it = manifests_.find(folder);
    if (it == manifests_.end())
        it = manifests_.emplace(folder, CopyManifest(folder)).first;
    return it->second;
}

bool AlbumCopies::taken(const std::string& folder, const std::string& name) {
    const std::string path = files::join(folder, name);
    if (written_.count(path))
        return true;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false; // free
    if (::stat(path.c_str(), &st) == 0 && sources_.count({st.st_dev, st.st_ino}) > 0)
        return true;
    return !manifest(folder).ours(name);
}

AlbumCopies::~AlbumCopies() {
    // Innermost first; rmdir removes only what is empty, so no copy and no file of the user's
    // can go with it.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        ::rmdir(it->c_str());
}

void AlbumCopies::read_lists(const std::vector<std::string>& albums) {
    for (const auto& [component, folder] : existing_album_folders(base_, albums))
        manifest(folder);
}

void AlbumCopies::make_folders(const std::vector<std::string>& albums) {
    for (const auto& album : albums) {
        const std::string folder = files::join(base_, album_folder_component(album));
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(folder, ec)))
            made_.push_back(folder);
        fs::create_directories(folder, ec);
        if (ec)
            throw Error("cannot create album folder", folder, ec.message());
        if (!fs::is_directory(folder, ec))
            throw Error("cannot create album folder", folder, base::system_reason(ENOTDIR));
        base::remove_stale_temp_files(folder, temp_prefix);
    }
}

void AlbumCopies::add(const std::string& album, const std::string& photo, std::string bytes) {
    if (pending_.size() >= look_ahead_)
        write_oldest();
    auto encode = [bytes = std::move(bytes), photo, originals = originals_] {
        if (originals)
            return std::vector<unsigned char>(bytes.begin(), bytes.end());
        return pictures::to_jpeg_copy(bytes, photo);
    };
    pending_.push_back({album, photo, pool_.submit(std::move(encode))});
}

void AlbumCopies::add_as_is(const std::string& album, const std::string& file, std::string bytes) {
    if (pending_.size() >= look_ahead_)
        write_oldest();
    std::promise<std::vector<unsigned char>> as_is;
    as_is.set_value(std::vector<unsigned char>(bytes.begin(), bytes.end()));
    pending_.push_back({album, file, as_is.get_future()});
}

void AlbumCopies::finish() {
    while (!pending_.empty())
        write_oldest();
}

void AlbumCopies::write_oldest() {
    Pending job = std::move(pending_.front());
    pending_.pop_front();
    try {
        const std::string component = album_folder_component(job.album);
        const std::string folder = files::join(base_, component);
        const std::string name = files::base_name(job.photo);

        std::string chosen = name;
        for (int n = 2; taken(folder, chosen); ++n)
            chosen = numbered(name, n);
        const std::string path = files::join(folder, chosen);
        if (chosen != name)
            report_.renamed_copies.push_back(component + "/" + name + " -> " + component + "/" +
                                             chosen);

        diagnostics_ << "thumbnali pathy " << path << std::endl;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            throw Error("cannot create album folder", folder, ec.message());
        if (!fs::is_directory(folder, ec))
            throw Error("cannot create album folder", folder, base::system_reason(ENOTDIR));
        const std::vector<unsigned char> jpeg = job.jpeg.get(); // the decode's Error, if any
        // Through a temporary and a rename, as the workbook: a full disk or a kill leaves the
        // earlier file or the whole copy, never a cut-off one. No fsync: the list of copies
        // tells a later export which files it may replace, so a copy lost in a power cut only
        // costs a numbered name.
        base::replace_file(
            path, std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()),
            "cannot write album copy", {.temp_prefix = temp_prefix, .sync = false});
        written_.insert(path);
        manifest(folder).add(chosen);
        ++report_.copies;
        diagnostics_ << "thumbnali pathy save " << path << std::endl;
    } catch (...) {
        // Nothing after the first failed copy is written, as when copies were made one by one.
        pending_.clear();
        throw;
    }
}

void remove_stale_copies(const std::string& base, const std::vector<std::string>& albums,
                         const std::set<std::string>& written, Report& report) {
    for (const auto& [component, folder] : existing_album_folders(base, albums)) {
        std::optional<CopyManifest> read;
        try {
            read.emplace(folder); // read_lists read it before: only a list changed since fails
        } catch (const std::exception& e) {
            std::cerr << "the stale album copies stay: " << e.what() << std::endl;
            continue;
        }
        const CopyManifest& listed = *read;
        for (const auto& name : listed.names()) {
            const std::string path = files::join(folder, name);
            if (written.count(path) || !listed.ours(name))
                continue;
            if (::unlink(path.c_str()) == 0)
                report.removed_copies.push_back(component + "/" + name);
            else
                std::cerr << "cannot remove the stale album copy " << path << ": "
                          << base::system_reason(errno) << std::endl;
        }
    }
}

} // namespace exporting
