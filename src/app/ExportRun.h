// The export as the window runs it: the save dialog, then the workbook and the album folders
// written on a thread of their own while the window keeps drawing but takes no input, a
// progress dialog with Cancel once the export takes a while, and the outcome told to the user.
// GUI thread.
#pragma once

#include "app/PhotoSelection.h"
#include "tk/gui_thread.h"

#include <functional>

class MainWindow;

class ExportRun {
  public:
    enum class Outcome { written, no_path, cancelled };

    // `close_window(saved)` closes the main window: a close asked for while an export runs
    // happens once it is over.
    ExportRun(MainWindow& window, tk::GuiThread& gui, const PhotoSelection& selection,
              std::function<void(bool saved)> close_window);
    ExportRun(const ExportRun&) = delete;
    ExportRun& operator=(const ExportRun&) = delete;

    // Returns once the export has ended: written, no path chosen in the save dialog, or
    // cancelled (no workbook; the message says so). After showing the reason to the user,
    // throws when the export failed or another export is still running, so that a caller's
    // later steps (closing the window, clearing before an import) do not run. A close of the
    // window asked for meanwhile happens once the export is over, unless it failed; the window
    // may then be gone when this returns.
    Outcome generate_xlsx();
    // The menu's export: generate_xlsx, and when it has written the workbook one message that
    // says how many photos it holds and where it and the album folders are.
    void export_from_menu();
    // Whether an export runs now; the window's close then waits for its end.
    bool running() const { return exporting_; }
    void close_when_done() { close_after_ = true; }

  private:
    MainWindow& window_;
    tk::GuiThread& gui_;
    const PhotoSelection& selection_;
    std::function<void(bool)> close_window_;
    bool exporting_ = false;
    bool close_after_ = false; // the window was closed while the export ran
    bool announce_ = false;    // the export running came from the menu
};
