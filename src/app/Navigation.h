// Where the user is: the caption on the viewer and the frame on the shown photo's cell follow
// the photo shown, and the strip holding it scrolls to it; Home and End; the key help.
// GUI thread.
#pragma once

#include "app/Bursts.h"
#include "app/Cells.h"
#include "app/PhotoSelection.h"
#include "tk/interp.h"
#include "widgets/HelpWindow.h"

#include <memory>
#include <string>

class Caption;
class ImageCanvas;
class MainWindow;

class Navigation {
  public:
    Navigation(MainWindow& window, ImageCanvas& viewer, const PhotoSelection& selection,
               Cells& cells, const Bursts& bursts);
    ~Navigation();
    Navigation(const Navigation&) = delete;
    Navigation& operator=(const Navigation&) = delete;

    // The caption and the frame follow the photo shown; when it (or the strip holding it)
    // changed, that strip scrolls just enough to bring its cell into view.
    void follow_shown();
    // The first or the last photo of the photo strip; false when it is empty.
    bool show_end_of_strip(bool last);
    // The key help with `lines` beside the main window, brought forward when it is open.
    void show_help(HelpWindow::Lines lines);
    // The key help while it is open, else nullptr.
    HelpWindow* help_window() const;
    Caption& caption() const { return *caption_; }
    // While the album name entry has the keys the caption says so, not where the user is.
    static constexpr const char* typing_caption = "输入相册名称，Esc 返回";
    void set_typing(bool typing) {
        typing_ = typing;
        follow_shown();
    }

  private:
    MainWindow& window_;
    ImageCanvas& viewer_;
    const PhotoSelection& selection_;
    Cells& cells_;
    const Bursts& bursts_;
    std::unique_ptr<Caption> caption_;
    std::unique_ptr<HelpWindow> help_window_;
    // The photo, and the strip holding it, that follow_shown() last scrolled to.
    std::string followed_photo_;
    ThumbnailStrip* followed_strip_ = nullptr;
    bool typing_ = false; // the album name entry has the keys
};
