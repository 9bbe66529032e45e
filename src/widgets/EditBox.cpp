#include "widgets/EditBox.h"

#include "app/PictureChooserApp.h"

EditableListbox::EditableListbox(tk::Widget parent_, PictureChooserApp& old_parent_)
    : parent(std::move(parent_)), old_parent(old_parent_) {}
EditableListbox::~EditableListbox() = default;
void EditableListbox::updateFont() {}
void EditableListbox::rename_item() {}
void EditableListbox::delete_item() {}
