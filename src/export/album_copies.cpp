#include "export/album_copies.h"

#include "base/atomic_file.h"
#include "base/cpus.h"
#include "base/diagnostics.h"
#include "base/error.h"
#include "base/file.h"
#include "export/files.h"
#include "export/pictures.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace exporting {

namespace {

constexpr const char* folder_action = "cannot create album folder";

// "name (n).ext", splitting the extension the way std::filesystem does ("IMG.JPG" -> "IMG (2).JPG",
// ".jpg" -> ".jpg (2)").
std::string numbered(const std::string& name, int n) {
    fs::path p(name);
    return p.stem().string() + " (" + std::to_string(n) + ")" + p.extension().string();
}

unsigned thread_count(unsigned asked) {
    if (asked > 0)
        return asked;
    return base::pool_threads(AlbumCopies::max_threads);
}

std::timespec resolved(const std::timespec& t) {
    if (t.tv_nsec != UTIME_NOW)
        return t;
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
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
        if (::stat(p.c_str(), &st) == 0) {
            sources_.emplace(st.st_dev, st.st_ino);
            // Before the export reads it, which sets its access time.
            times_[p] = {st.st_atim, st.st_mtim};
        }
    }
}

void AlbumCopies::source_times(const std::string& path, std::timespec (&times)[2]) const {
    if (auto it = times_.find(path); it != times_.end()) {
        times[0] = it->second.first;
        times[1] = it->second.second;
    } else {
        times[0].tv_nsec = times[1].tv_nsec = UTIME_NOW;
    }
}

AlbumCopies::~AlbumCopies() {
    // Innermost first; an rmdir removes only what is empty, so no copy and no file of the
    // user's can go with it.
    if (base_folder_)
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            ::unlinkat(base_folder_->fd(), it->c_str(), AT_REMOVEDIR);
}

void AlbumCopies::link_found(const std::string& path) {
    if (std::find(report_.links.begin(), report_.links.end(), path) == report_.links.end())
        report_.links.push_back(path);
}

AlbumCopies::AlbumFolder& AlbumCopies::folder(const std::string& album, bool make) {
    const std::string component = album_folder_component(album);
    AlbumFolder& af = folders_[component];
    if (af.list || af.skipped)
        return af;
    if (!base_folder_) {
        std::error_code ec;
        fs::create_directories(base_, ec); // the photos' folder, or the workbook's: there already
        base_folder_.emplace(base_, folder_action);
    }
    const std::string path = base_folder_->path_of(component);
    const auto st = base_folder_->entry(component, folder_action);
    if (st && S_ISLNK(st->st_mode)) {
        af.skipped = true;
        link_found(path);
        return af;
    }
    if (!make && (!st || !S_ISDIR(st->st_mode)))
        return af; // nothing of ours there, and nothing to write
    if (st && !S_ISDIR(st->st_mode))
        throw base::system_error(folder_action, path, ENOTDIR);
    base::Folder opened = base::Folder::open_in(*base_folder_, component, folder_action, !st);
    if (!st)
        made_.push_back(component);
    const auto list = opened.entry(CopyManifest::file_name, CopyManifest::read_action);
    if (list && S_ISLNK(list->st_mode)) {
        af.skipped = true;
        link_found(opened.path_of(CopyManifest::file_name));
        return af;
    }
    base::remove_stale_temp_files(path, temp_prefix);
    af.list.emplace(std::move(opened));
    return af;
}

void AlbumCopies::read_lists(const std::vector<std::string>& albums) {
    for (const auto& album : albums)
        folder(album, false);
}

void AlbumCopies::make_folders(const std::vector<std::string>& albums) {
    for (const auto& album : albums)
        folder(album, true);
}

bool AlbumCopies::taken(CopyManifest& list, const std::string& name) {
    const base::Folder& f = list.folder();
    if (written_.count(f.path_of(name)))
        return true;
    const auto st = f.entry(name, "cannot write album copy");
    if (!st)
        return false; // free
    if (S_ISLNK(st->st_mode)) {
        link_found(f.path_of(name));
        return true;
    }
    if (sources_.count({st->st_dev, st->st_ino}) > 0)
        return true;
    return !list.ours(name);
}

void AlbumCopies::add(const std::string& album, const std::string& photo, std::string bytes,
                      const std::string& raw, std::string raw_bytes) {
    if (pending_.size() >= look_ahead_)
        write_oldest();
    Made times;
    source_times(photo, times.times);
    auto encode = [bytes = std::move(bytes), photo, originals = originals_, times]() mutable {
        Made made = times;
        if (originals) {
            made.bytes.assign(bytes.begin(), bytes.end());
            return made;
        }
        made.bytes = pictures::to_jpeg_copy(bytes, photo);
        // A new file of the photo's pixels: dated when the photo was taken, where it says so.
        if (auto taken = pictures::capture_time(bytes))
            made.times[1] = {*taken, 0};
        return made;
    };
    Pending job{album, photo, pool_.submit(std::move(encode)), raw, {}};
    if (!raw.empty()) {
        std::promise<Made> as_is;
        Made made;
        source_times(raw, made.times);
        made.bytes.assign(raw_bytes.begin(), raw_bytes.end());
        as_is.set_value(std::move(made));
        job.raw_copy = as_is.get_future();
    }
    pending_.push_back(std::move(job));
}

void AlbumCopies::add_as_is(const std::string& album, const std::string& file, std::string bytes) {
    if (pending_.size() >= look_ahead_)
        write_oldest();
    std::promise<Made> as_is;
    Made made;
    source_times(file, made.times);
    made.bytes.assign(bytes.begin(), bytes.end());
    as_is.set_value(std::move(made));
    pending_.push_back({album, file, as_is.get_future(), {}, {}});
}

void AlbumCopies::finish() {
    while (!pending_.empty())
        write_oldest();
}

void AlbumCopies::write_one(CopyManifest& list, const std::string& name, Made made) {
    const base::Folder& f = list.folder();
    const std::string path = f.path_of(name);
    made.times[0] = resolved(made.times[0]);
    made.times[1] = resolved(made.times[1]);
    // Announced first, so that a copy written and not confirmed (a full disk, a kill) is still
    // known to be ours next time.
    CopyManifest::Stamp expected;
    expected.size = static_cast<off_t>(made.bytes.size());
    expected.mtime = made.times[1];
    list.begin(name, expected);
    // Through a temporary and a rename, as the workbook: a full disk or a kill leaves the
    // earlier file or the whole copy, never a cut-off one. No fsync: the list of copies tells a
    // later export which files it may replace, so a copy lost in a power cut only costs a
    // numbered name.
    const struct stat st = f.replace(
        name, std::string_view(reinterpret_cast<const char*>(made.bytes.data()), made.bytes.size()),
        "cannot write album copy", temp_prefix, false, made.times);
    written_.insert(path);
    CopyManifest::Stamp stamp;
    CopyManifest::stamp_of(st, stamp);
    list.confirm(name, stamp);
    ++report_.copies;
}

void AlbumCopies::write_oldest() {
    Pending job = std::move(pending_.front());
    pending_.pop_front();
    try {
        const std::string component = album_folder_component(job.album);
        AlbumFolder& af = folder(job.album, true);
        if (af.skipped)
            return; // a link: named once, nothing written into it
        CopyManifest& list = *af.list;
        const std::string name = files::base_name(job.photo);
        const std::string raw_name = job.raw.empty() ? std::string() : files::base_name(job.raw);

        // A pair keeps one base name: both names free under the same number.
        std::string chosen = name, chosen_raw = raw_name;
        for (int n = 2; taken(list, chosen) || (!raw_name.empty() && taken(list, chosen_raw));
             ++n) {
            chosen = numbered(name, n);
            if (!raw_name.empty())
                chosen_raw = numbered(raw_name, n);
        }
        auto renamed = [&](const std::string& from, const std::string& to) {
            if (from != to)
                report_.renamed_copies.push_back(component + "/" + from + " -> " + component + "/" +
                                                 to);
        };
        renamed(name, chosen);
        if (!raw_name.empty())
            renamed(raw_name, chosen_raw);

        const std::string path = list.folder().path_of(chosen);
        diagnostics_ << "thumbnali pathy " << path << std::endl;
        write_one(list, chosen, job.copy.get()); // the decode's Error, if any
        diagnostics_ << "thumbnali pathy save " << path << std::endl;
        if (!raw_name.empty()) {
            const std::string raw_path = list.folder().path_of(chosen_raw);
            diagnostics_ << "thumbnali pathy " << raw_path << std::endl;
            write_one(list, chosen_raw, job.raw_copy.get());
            diagnostics_ << "thumbnali pathy save " << raw_path << std::endl;
        }
    } catch (...) {
        // Nothing after the first failed copy is written, as when copies were made one by one.
        pending_.clear();
        throw;
    }
}

void AlbumCopies::remove_stale(const std::set<std::string>& kept) {
    for (auto& [component, af] : folders_) {
        if (!af.list)
            continue;
        CopyManifest& list = *af.list;
        for (const auto& name : list.names()) {
            const std::string path = list.folder().path_of(name);
            if (written_.count(path) || kept.count(path) || !list.ours(name))
                continue;
            try {
                // An earlier copy that is one of the exported photos now stays too.
                const auto st = list.folder().entry(name, "cannot remove the stale album copy");
                if (st && sources_.count({st->st_dev, st->st_ino}) > 0)
                    continue;
                if (list.folder().remove(name, "cannot remove the stale album copy"))
                    report_.removed_copies.push_back(component + "/" + name);
            } catch (const base::Error& e) {
                report_.stale_copies.push_back(e.what()); // the user is told at the end
            }
        }
        try {
            list.rewrite();
        } catch (const std::exception& e) {
            // The export is done; a list that keeps a line too many only costs a check.
            base::diagnose("the list of album copies stays as it was", e.what());
        }
    }
}

} // namespace exporting
