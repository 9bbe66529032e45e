// Clearing the window before an import without losing what was chosen: the selection goes to
// selection.json.old and stays in memory, and Control-z right after the clearing brings it back.
#include "app/PictureChooserApp.h"

#include "journal/SelectionJournal.h"
#include "journal/writer.h"

#include <iostream>

void PictureChooserApp::clean_all_keeping_selection() {
    ClearedSelection kept;
    kept.selection = selection_snapshot();
    for (const auto& t : photo_strip_->shown())
        kept.strip.emplace_back(t->image_path(), t->pixels());
    kept.album_thumbs = album_thumbs_;
    kept.album_from_preview = album_from_preview_;
    if (journal_) {
        // The journal on disk gets the selection as it is now, then goes aside; what follows
        // is journalled anew.
        try {
            journal_->flush();
            journal::move_aside(journal_->path());
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
        }
    }
    clean_all();
    if (kept.selection.has_album_photo())
        cleared_ = std::move(kept);
}

bool PictureChooserApp::undo_clearing() {
    if (!cleared_ || !moves_.empty())
        return false;
    ClearedSelection kept = std::move(*cleared_);
    cleared_.reset();
    journal::Selection& s = kept.selection;

    if (folder_path_.empty())
        folder_path_ =
            s.folder_path; // no folder chosen since: the album folders stay where they were
    // The earlier rows, albums and photos come first, the new import's after them; an album made
    // since under an earlier name takes the earlier photos before its own.
    for (size_t row = 0; row < s.album_rows.size(); ++row)
        album_listbox_("insert", row, s.album_rows[row]);
    AlbumData merged;
    for (auto& album : s.album_data)
        merged.set(album.name, std::move(album.photos));
    for (const auto& [name, photos] : album_data_.entries()) {
        std::vector<std::string> joined =
            merged.contains(name) ? *merged.find(name) : std::vector<std::string>{};
        joined.insert(joined.end(), photos.begin(), photos.end());
        merged.set(name, std::move(joined));
    }
    album_data_ = std::move(merged);
    // Album pixels that were still to be decoded, or to follow a preview's refining, are
    // decoded anew: the clearing stopped what was under way.
    for (auto& [path, pixels] : kept.album_thumbs)
        if (!kept.album_from_preview.count(path) && !is_placeholder(pixels, album_thumb_side))
            album_thumbs_.emplace(path, std::move(pixels));
    for (auto& r : s.raw_files)
        raw_files_.emplace(std::move(r.photo), std::move(r.raw));

    all_photoes_.insert(all_photoes_.begin(), s.all_photoes.begin(), s.all_photoes.end());
    // The cells come back with the pixels they showed. Those that were waiting for their exact
    // thumbnail (an embedded preview, a placeholder) wait again, off the GUI thread.
    for (size_t i = 0; i < kept.strip.size(); ++i) {
        auto& [path, pixels] = kept.strip[i];
        auto waiting = previews_.find(path);
        const bool refine = waiting != previews_.end() && waiting->second.lock() == pixels;
        append_photo_thumbnail(path, pixels, i);
        if (refine)
            await_exact_thumbnail(path, pixels);
    }
    photo_strip_->refresh();
    load_album_thumbnails();
    selection_changed();
    return true;
}
