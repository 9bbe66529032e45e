// Moving photos between the photo strip and the selected album by releasing them on the viewer.
#include "app/PictureChooserApp.h"

#include "widgets/ImageCanvas.h"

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
    auto album = selection_->selected_album();
    if (!album)
        return;
    if (auto dropped = dropped_photo(event))
        move(*album, *dropped);
    _drag_data_.clear();
}

void PictureChooserApp::drop(const PointerEvent& event,
                             const std::shared_ptr<Thumbnail>& thumbnail_label) {
    end_drag(thumbnail_canvas_, event, [&](const std::string& album, const std::string& photo) {
        selection_->drop_into_album(album, photo, thumbnail_label);
    });
}

void PictureChooserApp::drop_album(const PointerEvent& event,
                                   const std::shared_ptr<Thumbnail>& thumbnail_label) {
    end_drag(thumbnail_cur_canvas_, event, [&](const std::string& album, const std::string& photo) {
        selection_->drop_back(album, photo, thumbnail_label);
    });
}
