// The settings dialog: font size, the album-folder option of the export and the export options
// added under it.
//
// Of the main window it uses interp, root (its parent and position), alive, settings, settings0
// and settingsfile (reading and saving the record); the main window hands it its updateUI.
#pragma once

#include "tk/interp.h"
#include "tk/variable.h"
#include "tk/widget.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MainWindow;

// Where the dialog's top-left corner goes, as a "wm geometry" position text ("+300+230",
// "+-30+100"), from the main window's inner area: its screen position and its size in pixels.
// The 400 x 300 in the arithmetic are not the dialog's own size; people are used to where the
// dialog has always opened.
std::string dialog_position(int parent_x, int parent_y, int parent_width, int parent_height);

// The whole number in a font-size text ("20", " 20 ", "+20", "-3"); none for anything else
// ("16.5", "", "20px") or for a number beyond int.
std::optional<int> whole_number(const std::string& text);

// A check box under "按相册存储图片" for one of the boolean settings of added_defaults().
struct OptionToggle {
    OptionToggle(tk::Interp& in, std::string key_);
    std::string key; // the settings key
    tk::Variable var;
    tk::Widget box;
    bool needs_folders = false; // disabled while the album-folder option is off
};

class SetDialog {
  public:
    // Re-applies the look after OK changed the record: alpha changed, background changed, size
    // changed (the main window's updateUI).
    using UpdateUI = std::function<void(bool isUpdateAlpha, bool isUpdatebg, bool isUpdateSize)>;
    // Builds and shows the dialog as a Toplevel of the main window, its controls showing the
    // current settings record. The caller sets the grab.
    SetDialog(MainWindow& parent, UpdateUI updateUI);
    // Destroys the window if it is still open.
    ~SetDialog();
    SetDialog(const SetDialog&) = delete;
    SetDialog& operator=(const SetDialog&) = delete;

    // The Toplevel. Its window may be gone (after OK or Cancel) while this object lives on in
    // the main window's login_window; every operation then does nothing.
    const tk::Widget& widget() const { return top_; }
    // Whether the dialog's window still exists.
    bool is_open() const;

    // OK: applies and saves the settings the dialog shows, then closes. Throws settings::Error,
    // leaving everything as it was, when the size text is not a whole number. When the settings
    // file cannot be written, the record and the window keep the new values, the user is told why,
    // and the dialog stays open.
    void update_settings();
    // Cancel: closes without touching the record or the file.
    void cancel_settings();

    MainWindow& parent;
    tk::Widget label_size;   // "字体大小"
    tk::Variable edit_size;  // the chosen size as text
    tk::Variable toggle_var; // the album-folder option
    tk::Widget bool_toggle;
    // The added options' check boxes, in their rows below bool_toggle.
    std::vector<std::unique_ptr<OptionToggle>> added_toggles;
    // The check box of the added option `key`; throws std::out_of_range for another key.
    const OptionToggle& added_toggle(const std::string& key) const;

  private:
    // Enables the options that need the album folders while that option is ticked.
    void enable_folder_options();
    // Makes the dialog larger than 300 x 200 where its controls need more room.
    void grow_to_controls();

    UpdateUI updateUI_;
    tk::Widget top_;
    std::vector<tk::Command> commands_;
};
