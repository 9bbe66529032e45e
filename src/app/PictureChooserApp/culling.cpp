// Culling from the keyboard: a number key puts the shown photo into an album and moves on;
// undo takes the newest move between the photo strip and an album back.
#include "app/PictureChooserApp.h"

#include "widgets/ImageCanvas.h"

#include <algorithm>

namespace {

// The thumbnail of `path` in `strip`: the one at `hint` when it shows `path`, else the first
// that does, else nothing.
std::shared_ptr<Thumbnail> thumbnail_of(const ThumbnailStrip& strip, const std::string& path,
                                        size_t hint) {
    const auto& shown = strip.shown();
    if (hint < shown.size() && shown[hint]->image_path() == path)
        return shown[hint];
    auto it = std::find_if(shown.begin(), shown.end(),
                           [&](const auto& t) { return t->image_path() == path; });
    return it == shown.end() ? nullptr : *it;
}

// Where `value` stands in `list`: at `hint` when it is there, else its first place, else npos.
size_t position(const std::vector<std::string>& list, const std::string& value, size_t hint) {
    if (hint < list.size() && list[hint] == value)
        return hint;
    auto it = std::find(list.begin(), list.end(), value);
    return it == list.end() ? PictureChooserApp::at_end : static_cast<size_t>(it - list.begin());
}

} // namespace

void PictureChooserApp::bell() {
    interp_.call("bell");
}

void PictureChooserApp::put_shown_into_album(int k) {
    const std::string photo = display_convas_->image_path();
    const int rows = tk::to_int(interp_, album_listbox_("size"));
    auto it = std::find(all_photoes_.begin(), all_photoes_.end(), photo);
    if (k < 1 || k > rows || photo.empty() || it == all_photoes_.end()) {
        bell();
        return;
    }
    const size_t index = static_cast<size_t>(it - all_photoes_.begin());
    auto thumbnail = thumbnail_of(*photo_strip_, photo, index);
    if (!thumbnail) {
        bell();
        return;
    }
    const int row = k - 1;
    auto selection = tk::to_list(interp_, album_listbox_("curselection"));
    if (selection.size() != 1 || tk::to_int(interp_, selection.front()) != row) {
        album_listbox_("selection", "clear", 0, "end");
        album_listbox_("selection", "set", row);
        album_listbox_("see", row);
        load_album_thumbnails();
    }
    const std::string album = album_listbox_("get", row).str();
    move_photo({.photo = photo, .album = album, .into_album = true, .strip_index = index},
               thumbnail, true);

    if (index < all_photoes_.size())
        display_convas_->load_image(all_photoes_[index]);
    else if (index > 0)
        display_convas_->load_image(all_photoes_[index - 1]);
    else
        display_convas_->clear_picture();
}

bool PictureChooserApp::show_album_row(const std::string& album) {
    auto selection = tk::to_list(interp_, album_listbox_("curselection"));
    if (!selection.empty() && album_listbox_("get", selection.front()).str() == album) {
        load_album_thumbnails();
        return true;
    }
    auto names = tk::to_list(interp_, album_listbox_("get", 0, "end"));
    for (size_t row = 0; row < names.size(); ++row) {
        if (names[row].str() != album)
            continue;
        album_listbox_("selection", "clear", 0, "end");
        album_listbox_("selection", "set", row);
        album_listbox_("see", row);
        load_album_thumbnails();
        return true;
    }
    return false;
}

void PictureChooserApp::undo_move() {
    if (undo_clearing())
        return;
    auto last = moves_.pop();
    // A move whose album went (deleted: no row; renamed: no such album) cannot be taken back;
    // it leaves the history, so the next undo reaches the moves before it.
    if (!last || !album_data_.contains(last->album) || !show_album_row(last->album)) {
        bell();
        return;
    }
    PhotoMove back = *last;
    back.into_album = !last->into_album;
    std::shared_ptr<Thumbnail> leaving;
    if (back.into_album) {
        back.strip_index = position(all_photoes_, back.photo, back.strip_index);
        if (back.strip_index != at_end)
            leaving = thumbnail_of(*photo_strip_, back.photo, back.thumb_index);
    } else {
        back.album_index = position(*album_data_.find(back.album), back.photo, back.album_index);
        if (back.album_index != at_end)
            leaving = thumbnail_of(*album_strip_, back.photo, back.album_index);
    }
    if (!leaving) {
        bell(); // the photo is no longer where the move put it
        return;
    }
    move_photo(back, leaving, false);
    display_convas_->load_image(back.photo);
}
