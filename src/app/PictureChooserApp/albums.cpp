// Albums: creating one, showing the selected one in the album strip.
#include "app/PictureChooserApp.h"

#include "imaging/decode.h"
#include "tk/dialogs.h"
#include "widgets/EditableListbox.h"

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>

void PictureChooserApp::create_album() {
    auto name = tk::dialogs::askstring(interp_, "New Album", "Enter name of new album");
    if (!name)
        return; // cancelled: no row, no album
    album_listbox_("insert", "end", *name);
    // A name already in use gets a second row for the same album; its photos stay where they are.
    if (!album_data_.contains(*name))
        album_data_.set(*name, {});
    album_listbox_("selection", "clear", 0, "end");
    album_listbox_("selection", "set", tk::to_int(interp_, album_listbox_("size")) - 1);
    selection_changed();
    load_album_thumbnails();
}

void PictureChooserApp::load_album_thumbnails() {
    fill_album_strip();
    follow_shown(); // the shown photo's cell may be among the new ones
}

void PictureChooserApp::fill_album_strip() {
    for (auto& t : album_frame_labels_)
        t->destroy();
    album_frame_labels_.clear();
    auto name = selected_album();
    if (!name)
        return;
    editable_listbox_->nameEntry("delete", 0, "end");
    editable_listbox_->nameEntry("insert", 0, *name);
    const auto* photos = album_data_.find(*name);
    if (!photos)
        return;
    const std::vector<std::string> paths = *photos;
    for (const auto& p : paths)
        add_thumbnail_to_frame(p);
}

void PictureChooserApp::add_thumbnail_to_frame(const std::string& image_path, size_t index) {
    album_frame_labels_.push_back(
        album_strip_->insert(index, image_path, album_pixels_for(image_path)));
}

ThumbnailStrip::Pixels PictureChooserApp::album_pixels_for(const std::string& image_path) {
    if (auto it = album_thumbs_.find(image_path); it != album_thumbs_.end())
        return it->second;
    ThumbnailStrip::Pixels pixels;
    auto p = photo_thumbs_.find(image_path);
    if (auto strip_pixels = p != photo_thumbs_.end() ? p->second.lock() : nullptr) {
        pixels = album_pixels_from(strip_pixels);
        // Made from an embedded preview: follows it when the exact thumbnail comes.
        if (auto pv = previews_.find(image_path);
            pv != previews_.end() && pv->second.lock() == strip_pixels)
            album_from_preview_.insert(image_path);
    } else {
        // Decoding here would hold up the window, a second or more for an album of hundreds
        // of photos.
        pixels = placeholder_pixels(album_thumb_side);
        await_album_pixels(image_path, pixels);
    }
    album_thumbs_[image_path] = pixels;
    return pixels;
}

ThumbnailStrip::Pixels PictureChooserApp::album_pixels_from(const ThumbnailStrip::Pixels& strip) {
    // The photo-strip thumbnail holds more pixels than the album strip shows.
    cv::Mat thumb;
    cv::resize(imaging::expand(*strip), thumb, cv::Size(album_thumb_side, album_thumb_side), 0, 0,
               cv::INTER_AREA);
    return std::make_shared<const std::vector<unsigned char>>(imaging::compact(thumb));
}

void PictureChooserApp::forget_unused_album_thumbnails() {
    std::unordered_set<std::string> used;
    for (const auto& [name, photos] : album_data_.entries())
        used.insert(photos.begin(), photos.end());
    std::erase_if(album_thumbs_, [&](const auto& entry) { return !used.count(entry.first); });
}

void PictureChooserApp::rename_album(const std::string& new_name) {
    if (tk::to_int(interp_, album_listbox_("size")) == 0)
        return;
    auto selection = tk::to_list(interp_, album_listbox_("curselection"));
    if (selection.empty())
        return;
    const tk::Obj index = selection.front();
    const std::string old_name = album_listbox_("get", index).str();
    album_listbox_("delete", index);
    album_data_.rename(old_name, new_name);
    forget_unused_album_thumbnails(); // the photos of an album renamed over
    album_listbox_("insert", index, new_name);
    selection_changed();
}

void PictureChooserApp::delete_album(const std::string& entry_text) {
    if (tk::to_int(interp_, album_listbox_("size")) == 0)
        return;
    // The selected row names the album, whatever the entry has been edited to since; only
    // without a selection does the entry say which album is meant.
    auto selection = tk::to_list(interp_, album_listbox_("curselection"));
    std::string name;
    if (!selection.empty()) {
        name = album_listbox_("get", selection.front()).str();
        album_listbox_("delete", selection.front());
    } else {
        name = entry_text;
    }
    auto* photos = album_data_.find(name);
    if (!photos) {
        selection_changed(); // the row may have gone
        return;
    }
    // A copy: add_thumbnail may fail half-way, and then the album keeps what did not move.
    const std::vector<std::string> moving = *photos;
    for (const auto& p : moving) {
        add_thumbnail(p);
        all_photoes_.push_back(p);
    }
    album_data_.find(name)->clear();
    forget_unused_album_thumbnails();
    selection_changed();
    for (auto& t : album_frame_labels_)
        t->destroy();
    album_frame_labels_.clear();
}

ThumbnailStrip::Pixels PictureChooserApp::cannot_show_pixels(int side, bool crossed) {
    static std::mutex mutex;
    static std::map<std::pair<int, bool>, ThumbnailStrip::Pixels> made;
    std::lock_guard lock(mutex);
    auto& pixels = made[{side, crossed}];
    if (!pixels) {
        cv::Mat cell(side, side, CV_8UC3, cv::Scalar(64, 64, 64));
        if (crossed) {
            const int m = side / 4, thick = std::max(2, side / 20);
            const cv::Scalar red(60, 60, 220);
            cv::line(cell, {m, m}, {side - 1 - m, side - 1 - m}, red, thick, cv::LINE_AA);
            cv::line(cell, {side - 1 - m, m}, {m, side - 1 - m}, red, thick, cv::LINE_AA);
        }
        pixels = std::make_shared<const std::vector<unsigned char>>(imaging::compact(cell));
    }
    return pixels;
}
