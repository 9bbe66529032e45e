// The part of the main window that its widgets see.
//
// The viewer, the album editor and the settings dialog keep a reference to the main window;
// this is all of it they may use. The main window (app/PictureChooserApp) derives from it and
// owns the data below, so the widgets build below app/ in a library of their own. Each
// widget's header lists the members it uses.
#pragma once

#include "settings/name.h"
#include "tk/interp.h"
#include "tk/widget.h"

#include <string>
#include <vector>

class MainWindow {
  public:
    // The imported photos that are in no album, in strip order; the viewer browses them.
    const std::vector<std::string>& all_photoes() const { return all_photoes_; }
    // The settings file in use, the live record, and what the file holds (loaded with the
    // record, renewed after each write of it).
    const std::string& settingsfile() const { return settingsfile_; }
    settings::Record& settings() { return settings_; }
    const settings::Record& settings() const { return settings_; }
    const settings::Record& settings0() const { return settings0_; }
    // Writes the record to the settings file when it differs from what the file holds, and
    // renews that snapshot; true when it wrote. Throws settings::Error as
    // settings::save_settings does, the snapshot then unchanged.
    bool save_settings() {
        if (!settings::save_settings(settings_, settings0_, settingsfile_))
            return false;
        settings0_ = settings::Record::nt(settings_.to_object());
        return true;
    }
    const tk::Widget& root() const { return root_; }

    virtual tk::Interp& interp() = 0;
    // Whether the main window still exists (Tk's commands go with it).
    virtual bool alive() const = 0;
    // Applies the record's look again after the settings dialog changed it.
    virtual void updateUI(bool isUpdateAlpha, bool isUpdatebg, bool isUpdateSize) = 0;

    // The album editor's "Rename": the selected album takes `new_name` (the entry's text).
    virtual void rename_album(const std::string& new_name) = 0;
    // The album editor's "Delete": the selected album, or without a selection the one named
    // `entry_text`, gives its photos back to the photo strip and leaves the list.
    virtual void delete_album(const std::string& entry_text) = 0;

  private:
    friend struct TestAccess; // tests/support/test_access.h

  protected:
    std::vector<std::string> all_photoes_;
    std::string settingsfile_;
    settings::Record settings_ = settings::Record::dc(settings::Json::object());
    settings::Record settings0_ = settings::Record::nt(settings::Json::object());
    tk::Widget root_;

    MainWindow() = default;
    ~MainWindow() = default;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
};
