// The album name editor: a name entry and the "Rename" and "Delete" buttons over the bottom of
// the album strip.
#pragma once

#include "tk/interp.h"
#include "tk/widget.h"

#include <vector>

class PictureChooserApp;

class EditableListbox {
  public:
    EditableListbox(tk::Widget parent, PictureChooserApp& old_parent);
    ~EditableListbox();
    EditableListbox(const EditableListbox&) = delete;
    EditableListbox& operator=(const EditableListbox&) = delete;

    void updateFont();
    void rename_item();
    void delete_item();

    tk::Widget canvas; // created and never shown
    tk::Widget parent; // where the controls are placed
    PictureChooserApp& old_parent;
    tk::Widget nameEntry;
    tk::Widget rename_button;
    tk::Widget delete_button;

  private:
    std::vector<tk::Command> commands_;
};
