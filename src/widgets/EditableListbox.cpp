/*
 * Puts a name entry and two buttons on a parent widget and passes the entry's text to the action
 * given for the button pressed. It touches no album itself. FittedControls sizes the buttons' text
 * from construction on, and the entry's from the first updateFont().
 */
#include "widgets/EditableListbox.h"

#include "widgets/ControlFont.h"
#include "widgets/MainWindow.h"

EditableListbox::EditableListbox(tk::Widget parent_, MainWindow& old_parent_, Action on_rename,
                                 Action on_delete)
    : parent(std::move(parent_)), old_parent(old_parent_), rename_(std::move(on_rename)),
      delete_(std::move(on_delete)) {
    auto& in = parent.interp();
    canvas = tk::Widget::create(in, "canvas", parent);
    nameEntry = tk::Widget::create(in, "entry", parent);
    nameEntry.place("-relx", 0.1, "-rely", 0.92, "-relwidth", 0.3, "-relheight", 0.05);
    auto& rename = commands_.emplace_back(
        in, tk::procedure([this](const std::vector<tk::Obj>&) { rename_item(); }));
    rename_button =
        tk::Widget::create(in, "button", parent, "-text", "Rename", "-font",
                           control_font(old_parent.settings()), "-command", rename.name());
    rename_button.place("-relx", 0.37, "-rely", 0.92, "-relwidth", 0.23, "-relheight", 0.05);
    auto& del = commands_.emplace_back(
        in, tk::procedure([this](const std::vector<tk::Obj>&) { delete_item(); }));
    delete_button = tk::Widget::create(in, "button", parent, "-text", "Delete", "-font",
                                       control_font(old_parent.settings()), "-command", del.name());
    delete_button.place("-relx", 0.61, "-rely", 0.92, "-relwidth", 0.23, "-relheight", 0.05);
    fitted_ = std::make_unique<FittedControls>(in, control_font(old_parent.settings()));
    fitted_->add(rename_button);
    fitted_->add(delete_button);
}

// Defined here, where FittedControls is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
EditableListbox::~EditableListbox() = default;

void EditableListbox::updateFont() {
    // The new font is set before the entry is added, because add() fits with the font held then.
    // The flag keeps later updates from adding the entry twice, which would fit it twice each
    // time.
    fitted_->set_font(control_font(old_parent.settings()));
    // The entry keeps Tk's default font until the first update, then follows the settings.
    if (!entry_fitted_)
        fitted_->add(nameEntry, false);
    entry_fitted_ = true;
}

void EditableListbox::rename_item() {
    // The text goes on unchecked, even when empty; the action must be callable, or std::function
    // throws.
    rename_(nameEntry("get").str());
}

void EditableListbox::delete_item() {
    delete_(nameEntry("get").str());
}
