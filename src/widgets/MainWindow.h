// The part of the main window that its widgets see.
//
// The viewer, the album editor and the settings dialog keep a reference to the main window and
// use its members directly; this is all of it they may use. The main window
// (app/PictureChooserApp) derives from it, so the widgets build below app/ in a library of their
// own. Each widget's header lists the members it uses.
#pragma once

#include "settings/name.h"
#include "tk/interp.h"
#include "tk/widget.h"

#include <string>
#include <vector>

class MainWindow {
  public:
    // The imported photos that are in no album, in strip order; the viewer browses them.
    std::vector<std::string> all_photoes;
    std::string settingsfile;
    settings::Record settings = settings::Record::dc(settings::Json::object());
    // What the settings file holds: loaded with the record, renewed after each write of it.
    settings::Record settings0 = settings::Record::nt(settings::Json::object());
    tk::Widget root;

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

  protected:
    MainWindow() = default;
    ~MainWindow() = default;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
};
