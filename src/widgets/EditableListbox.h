// The album name editor: a name entry and the "Rename" and "Delete" buttons over the bottom of
// the album strip. Of the main window it uses settings (the control font); what the buttons do
// to the albums the main window hands it.
#pragma once

#include "tk/interp.h"
#include "tk/widget.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FittedControls;
class MainWindow;

class EditableListbox {
  public:
    // What a button does, given the entry's text as it stands.
    using Action = std::function<void(const std::string& entry_text)>;
    // The controls go into `parent`; `on_rename` and `on_delete` are what the buttons do (the main
    // window renames or deletes the album).
    EditableListbox(tk::Widget parent, MainWindow& old_parent, Action on_rename, Action on_delete);
    ~EditableListbox();
    EditableListbox(const EditableListbox&) = delete;
    EditableListbox& operator=(const EditableListbox&) = delete;

    void updateFont();
    // The buttons: the actions given at construction, with the entry's text.
    void rename_item();
    void delete_item();

    tk::Widget canvas; // created and never shown
    tk::Widget parent; // where the controls are placed
    MainWindow& old_parent;
    tk::Widget nameEntry;
    tk::Widget rename_button;
    tk::Widget delete_button;

  private:
    Action rename_;
    Action delete_;
    std::vector<tk::Command> commands_;
    std::unique_ptr<FittedControls> fitted_; // the buttons' fonts, and the entry's once updated
    bool entry_fitted_ = false;
};
