// The settings dialog: font size and the album-folder option of the export.
#pragma once

#include "tk/interp.h"
#include "tk/widget.h"

#include <vector>

class PictureChooserApp;

class SetDialog {
  public:
    explicit SetDialog(PictureChooserApp& parent);
    ~SetDialog();
    SetDialog(const SetDialog&) = delete;
    SetDialog& operator=(const SetDialog&) = delete;

    const tk::Widget& widget() const { return top_; }
    void update_settings();
    void cancel_settings();

    PictureChooserApp& parent;

  private:
    tk::Widget top_;
    std::vector<tk::Command> commands_;
};
