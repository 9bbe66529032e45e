// Albums: creating one, showing the selected one in the album strip; the album editor's Rename
// and Delete.
#include "app/PictureChooserApp.h"

#include "tk/dialogs.h"
#include "widgets/EditableListbox.h"

void PictureChooserApp::create_album() {
    auto name = tk::dialogs::askstring(interp_, "New Album", "Enter name of new album");
    if (!name)
        return; // cancelled: no row, no album
    // A name already in use gets a second row for the same album; its photos stay where they are.
    selection_->create_album(*name);
    load_album_thumbnails();
    keys_to_window();
}

void PictureChooserApp::load_album_thumbnails() {
    fill_album_strip();
    follow_shown(); // the shown photo's cell may be among the new ones
    show_row_numbers();
}

void PictureChooserApp::fill_album_strip() {
    cells_->clear_album_strip();
    auto name = selection_->selected_album();
    if (!name)
        return;
    editable_listbox_->nameEntry("delete", 0, "end");
    editable_listbox_->nameEntry("insert", 0, *name);
    const auto* photos = album_data().find(*name);
    if (!photos)
        return;
    const std::vector<std::string> paths = *photos;
    for (const auto& p : paths)
        add_thumbnail_to_frame(p);
}

// After Rename and Delete the keys cull again at once, without Escape first.
void PictureChooserApp::rename_album(const std::string& new_name) {
    selection_->rename_album(new_name);
    keys_to_window();
    show_row_numbers();
}

void PictureChooserApp::delete_album(const std::string& entry_text) {
    selection_->delete_album(entry_text);
    keys_to_window();
    show_row_numbers();
}
