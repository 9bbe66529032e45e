// Moving photos between the photo strip and the selected album by releasing them on the viewer.
#include "app/PictureChooserApp.h"

#include "widgets/ImageCanvas.h"

#include <algorithm>

void PictureChooserApp::drag_cue(const tk::Widget& strip, bool on) {
    // The pressed strip holds the pointer grab while the button is down, so its cursor is the
    // one the user sees everywhere; the hit test at the release is not affected.
    strip.configure("-cursor", on ? "fleur" : "");
}

void PictureChooserApp::begin_drag(const tk::Widget& strip, const std::string& image_path) {
    // Back from the album name entry: the keys act on photos again. The main window itself
    // takes the focus, which draws no focus ring.
    interp_.call("focus", root_.path());
    // A press whose photo cannot be shown starts no drag: nothing of an earlier press remains.
    _drag_data_.clear();
    display_convas_->load_image(image_path);
    _drag_data_ = {{"image_path", image_path}};
    drag_cue(strip, true);
}

void PictureChooserApp::start_drag(const PointerEvent&, const std::string& image_path) {
    begin_drag(thumbnail_canvas_, image_path);
}

void PictureChooserApp::start_drag_album(const PointerEvent&, const std::string& image_path) {
    begin_drag(thumbnail_cur_canvas_, image_path);
}

std::optional<std::string> PictureChooserApp::dropped_photo(const PointerEvent& event) {
    auto it = _drag_data_.find("image_path");
    if (it == _drag_data_.end())
        return std::nullopt;
    // Only the viewer itself counts; its buttons and labels are widgets of their own.
    if (interp_.call("winfo", "containing", event.x_root, event.y_root).str() !=
        display_convas_->widget().path())
        return std::nullopt;
    return it->second;
}

void PictureChooserApp::end_drag(
    const tk::Widget& strip, const PointerEvent& event,
    const std::function<void(const std::string& album, const std::string& photo)>& move) {
    drag_cue(strip, false);
    auto album = selected_album();
    if (!album)
        return;
    if (auto dropped = dropped_photo(event))
        move(*album, *dropped);
    _drag_data_.clear();
}

void PictureChooserApp::drop(const PointerEvent& event,
                             const std::shared_ptr<Thumbnail>& thumbnail_label) {
    end_drag(thumbnail_canvas_, event, [&](const std::string& album, const std::string& photo) {
        auto it = std::find(all_photoes_.begin(), all_photoes_.end(), photo);
        if (it != all_photoes_.end()) {
            const auto index = static_cast<size_t>(it - all_photoes_.begin());
            move_photo({.photo = photo, .album = album, .into_album = true, .strip_index = index},
                       thumbnail_label, true);
        }
    });
}

void PictureChooserApp::drop_album(const PointerEvent& event,
                                   const std::shared_ptr<Thumbnail>& thumbnail_label) {
    end_drag(thumbnail_cur_canvas_, event, [&](const std::string& album, const std::string& photo) {
        // A photo that its album no longer lists still goes back to the strip.
        size_t index = at_end;
        if (const auto* photos = album_data_.find(album)) {
            auto it = std::find(photos->begin(), photos->end(), photo);
            if (it != photos->end())
                index = static_cast<size_t>(it - photos->begin());
        }
        move_photo({.photo = photo, .album = album, .into_album = false, .album_index = index},
                   thumbnail_label, true);
    });
}

void PictureChooserApp::move_photo(PhotoMove m, const std::shared_ptr<Thumbnail>& leaving,
                                   bool undoable) {
    auto* photos = album_data_.find(m.album);
    // The new thumbnail first: should its picture fail, no list has changed yet.
    if (m.into_album) {
        const auto& thumbs = photo_strip_->shown();
        m.thumb_index =
            static_cast<size_t>(std::find(thumbs.begin(), thumbs.end(), leaving) - thumbs.begin());
        m.album_index = std::min(m.album_index, photos ? photos->size() : 0);
        if (auto p = photo_thumbs_.find(m.photo); p != photo_thumbs_.end())
            m.strip_pixels = p->second.lock();
        add_thumbnail_to_frame(m.photo, m.album_index);
        all_photoes_.erase(all_photoes_.begin() + static_cast<std::ptrdiff_t>(m.strip_index));
        if (photos)
            photos->insert(photos->begin() + static_cast<std::ptrdiff_t>(m.album_index), m.photo);
        else
            album_data_.set(m.album, {m.photo});
    } else {
        m.strip_index = std::min(m.strip_index, all_photoes_.size());
        m.thumb_index = std::min(m.thumb_index, photo_strip_->shown().size());
        if (m.strip_pixels)
            append_photo_thumbnail(m.photo, std::move(m.strip_pixels), m.thumb_index);
        else
            add_thumbnail(m.photo, m.thumb_index);
        all_photoes_.insert(all_photoes_.begin() + static_cast<std::ptrdiff_t>(m.strip_index),
                            m.photo);
        if (photos && m.album_index < photos->size())
            photos->erase(photos->begin() + static_cast<std::ptrdiff_t>(m.album_index));
        else
            undoable = false; // no album gave it up, so none can take it back
    }
    leaving->destroy();
    if (!m.into_album)
        forget_unused_album_thumbnails();
    if (undoable)
        moves_.push(std::move(m));
    selection_changed();
}
