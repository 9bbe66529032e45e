/*
 * Puts a name entry and two buttons on a parent widget and lets them change the album list and
 * album data that PictureChooserApp holds. Each button's Tk command calls rename_item() or
 * delete_item() on this object, so the object must stay alive while the buttons can be pressed.
 * Both methods look at the listbox selection first, and call selection_changed() once row and data
 * have been changed.
 */
#include "widgets/EditBox.h"

#include "app/PictureChooserApp.h"
#include "widgets/ControlFont.h"

EditableListbox::EditableListbox(tk::Widget parent_, PictureChooserApp& old_parent_)
    : parent(std::move(parent_)), old_parent(old_parent_) {
    auto& in = parent.interp();
    canvas = tk::Widget::create(in, "canvas", parent);
    nameEntry = tk::Widget::create(in, "entry", parent);
    nameEntry.place("-relx", 0.1, "-rely", 0.92, "-relwidth", 0.3, "-relheight", 0.05);
    // This reference holds only until the next emplace_back, which may move the vector's elements,
    // so rename.name() is read before the delete command is added.
    auto& rename = commands_.emplace_back(
        in, tk::procedure([this](const std::vector<tk::Obj>&) { rename_item(); }));
    rename_button =
        tk::Widget::create(in, "button", parent, "-text", "Rename", "-font",
                           control_font(old_parent.settings), "-command", rename.name());
    // The entry ends at 0.1 + 0.3 = 0.4 and this button starts at 0.37; as the later sibling it is
    // stacked above the entry's last 0.03.
    rename_button.place("-relx", 0.37, "-rely", 0.92, "-relwidth", 0.23, "-relheight", 0.05);
    auto& del = commands_.emplace_back(
        in, tk::procedure([this](const std::vector<tk::Obj>&) { delete_item(); }));
    delete_button = tk::Widget::create(in, "button", parent, "-text", "Delete", "-font",
                                       control_font(old_parent.settings), "-command", del.name());
    delete_button.place("-relx", 0.61, "-rely", 0.92, "-relwidth", 0.23, "-relheight", 0.05);
}

EditableListbox::~EditableListbox() = default;

void EditableListbox::updateFont() {
    auto font = control_font(old_parent.settings);
    // The constructor sets no font on the entry, so it has Tk's default until this runs.
    nameEntry.configure("-font", font);
    rename_button.configure("-font", font);
    delete_button.configure("-font", font);
}

void EditableListbox::rename_item() {
    auto& in = parent.interp();
    auto& list = old_parent.album_listbox;
    if (tk::to_int(in, list("size")) == 0)
        return;
    auto selection = tk::to_list(in, list("curselection"));
    if (selection.empty())
        return;
    // The old name must be read before its row is deleted; the same index then puts the new name
    // in its place.
    const tk::Obj index = selection.front();
    const std::string old_name = list("get", index).str();
    const std::string new_name = nameEntry("get").str();
    list("delete", index);
    old_parent.album_data.rename(old_name, new_name);
    old_parent.forget_unused_album_thumbnails(); // the photos of an album renamed over
    list("insert", index, new_name);
    old_parent.selection_changed();
}

void EditableListbox::delete_item() {
    auto& in = parent.interp();
    auto& list = old_parent.album_listbox;
    if (tk::to_int(in, list("size")) == 0)
        return;
    // The selected row names the album, whatever the entry has been edited to since; only
    // without a selection does the entry say which album is meant.
    auto selection = tk::to_list(in, list("curselection"));
    std::string name;
    if (!selection.empty()) {
        name = list("get", selection.front()).str();
        list("delete", selection.front());
    } else {
        name = nameEntry("get").str();
    }
    auto* photos = old_parent.album_data.find(name);
    if (!photos) {
        old_parent.selection_changed(); // the row may have gone
        return;
    }
    // A copy: add_thumbnail may fail half-way, and then the album keeps what did not move.
    const std::vector<std::string> moving = *photos;
    for (const auto& p : moving) {
        old_parent.add_thumbnail(p);
        old_parent.all_photoes.push_back(p);
    }
    // Looked up afresh, so that nothing depends on `photos` staying valid through the calls in the
    // loop.
    old_parent.album_data.find(name)->clear();
    old_parent.forget_unused_album_thumbnails();
    old_parent.selection_changed();
    for (auto& t : old_parent.album_frame_labels)
        t->destroy();
    old_parent.album_frame_labels.clear();
}
