// The album name editor: a name entry and the "Rename" and "Delete" buttons over the bottom of
// the album strip. Of the main window it uses settings (the control font), rename_album and
// delete_album.
#pragma once

#include "tk/interp.h"
#include "tk/widget.h"

#include <memory>
#include <vector>

class FittedControls;
class MainWindow;

class EditableListbox {
  public:
    EditableListbox(tk::Widget parent, MainWindow& old_parent);
    ~EditableListbox();
    EditableListbox(const EditableListbox&) = delete;
    EditableListbox& operator=(const EditableListbox&) = delete;

    void updateFont();
    // The buttons: the main window renames or deletes the album (the entry's text goes along).
    void rename_item();
    void delete_item();

    tk::Widget canvas; // created and never shown
    tk::Widget parent; // where the controls are placed
    MainWindow& old_parent;
    tk::Widget nameEntry;
    tk::Widget rename_button;
    tk::Widget delete_button;

  private:
    std::vector<tk::Command> commands_;
    std::unique_ptr<FittedControls> fitted_; // the buttons' fonts, and the entry's once updated
    bool entry_fitted_ = false;
};
