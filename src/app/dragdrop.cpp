// Moving photos between the photo strip and the selected album by releasing them on the viewer.
#include "app/PictureChooserApp.h"

#include "widgets/ImageCanvas.h"

#include <algorithm>

namespace {

bool remove_first(std::vector<std::string>& list, const std::string& value) {
    auto it = std::find(list.begin(), list.end(), value);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

} // namespace

void PictureChooserApp::drag_cue(const tk::Widget& strip, bool on) {
    // The pressed strip holds the pointer grab while the button is down, so its cursor is the
    // one the user sees everywhere; the hit test at the release is not affected.
    strip.configure("-cursor", on ? "fleur" : "");
}

void PictureChooserApp::begin_drag(const tk::Widget& strip, const std::string& image_path) {
    // A press whose photo cannot be shown starts no drag: nothing of an earlier press remains.
    _drag_data.clear();
    display_convas->load_image(image_path);
    _drag_data = {{"image_path", image_path}};
    drag_cue(strip, true);
}

void PictureChooserApp::start_drag(const PointerEvent&, const std::string& image_path) {
    begin_drag(thumbnail_canvas, image_path);
}

void PictureChooserApp::start_drag_album(const PointerEvent&, const std::string& image_path) {
    begin_drag(thumbnail_cur_canvas, image_path);
}

std::optional<std::string> PictureChooserApp::dropped_photo(const PointerEvent& event) {
    auto it = _drag_data.find("image_path");
    if (it == _drag_data.end())
        return std::nullopt;
    // Only the viewer itself counts; its buttons and labels are widgets of their own.
    if (interp_.call("winfo", "containing", event.x_root, event.y_root).str() !=
        display_convas->widget().path())
        return std::nullopt;
    return it->second;
}

void PictureChooserApp::drop(const PointerEvent& event,
                             const std::shared_ptr<Thumbnail>& thumbnail_label) {
    drag_cue(thumbnail_canvas, false);
    auto album = selected_album();
    if (!album)
        return;
    if (auto dropped = dropped_photo(event)) {
        const std::string path = *dropped;
        if (remove_first(all_photoes, path)) {
            add_thumbnail_to_frame(path);
            if (auto* photos = album_data.find(*album))
                photos->push_back(path);
            else
                album_data.set(*album, {path});
            thumbnail_label->destroy();
            selection_changed();
        }
    }
    _drag_data.clear();
}

void PictureChooserApp::drop_album(const PointerEvent& event,
                                   const std::shared_ptr<Thumbnail>& thumbnail_label) {
    drag_cue(thumbnail_cur_canvas, false);
    auto album = selected_album();
    if (!album)
        return;
    if (auto dropped = dropped_photo(event)) {
        const std::string path = *dropped;
        add_thumbnail(path);
        all_photoes.push_back(path);
        if (auto* photos = album_data.find(*album))
            remove_first(*photos, path);
        thumbnail_label->destroy();
        forget_unused_album_thumbnails();
        selection_changed();
    }
    _drag_data.clear();
}
