// The part of the main window that its widgets see: the data they read.
//
// The viewer, the album editor and the settings dialog keep a reference to the main window;
// this is all of it they may use. The main window (app/PictureChooserApp) derives from it and
// owns the data below, so the widgets build below app/ in a library of their own. None of it
// calls into the app: what a widget's buttons do to the app's state (the album editor's Rename
// and Delete, the look after the settings dialog's OK) the app hands the widget when it makes
// it. Each widget's header lists the members it uses.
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
    // The main window's interpreter.
    tk::Interp& interp() const { return root_.interp(); }
    // Whether the main window still exists (Tk's commands go with it).
    bool alive() const { return alive_; }

  private:
    friend struct TestAccess; // tests/support/test_access.h

  protected:
    std::vector<std::string> all_photoes_;
    std::string settingsfile_;
    settings::Record settings_ = settings::Record::dc(settings::Json::object());
    settings::Record settings0_ = settings::Record::nt(settings::Json::object());
    tk::Widget root_;
    bool alive_ = true;

    MainWindow() = default;
    ~MainWindow() = default;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
};
