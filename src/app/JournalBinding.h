// The window's side of the selection journal: the journal is taken (with its lock) at start,
// told of every change of the selection, put aside or removed at a normal close; a selection
// an earlier run left unsaved is offered back once the window is up, and restored through the
// import's pipeline when the user says so. GUI thread, except the restore's worker.
#pragma once

#include "app/BackgroundJobs.h"
#include "app/Import.h"
#include "app/PhotoSelection.h"
#include "journal/lock.h"
#include "journal/selection.h"
#include "tk/gui_thread.h"
#include "tk/interp.h"
#include "tk/timer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MainWindow;
class RestoreOffer;
class SelectionJournal;

class JournalBinding {
  public:
    // `answered()` is called once an offer is settled: declined, or its restore whole.
    JournalBinding(MainWindow& window, tk::GuiThread& gui, BackgroundJobs& jobs,
                   PhotoSelection& selection, Import& import, std::function<void()> answered);
    ~JournalBinding();
    JournalBinding(const JournalBinding&) = delete;
    JournalBinding& operator=(const JournalBinding&) = delete;

    // Takes the journal beside the settings file (unless another running window holds it) and
    // offers what an earlier run left in it.
    void start();
    // The journal; null when another window holds it.
    SelectionJournal* journal() const { return journal_.get(); }
    // Whether the selection of an earlier run is being offered back and not yet answered.
    bool offered() const { return offered_.has_value(); }
    // The offer's window while it is shown, else nullptr.
    RestoreOffer* offer() const { return offer_.get(); }
    // Answers the offer: restore rebuilds the strips, the album list and the albums through the
    // import's pipeline; otherwise the journal is moved aside to selection.json.old.
    void answer(bool restore);
    // An unanswered offer counts as declined: the user has started on something else.
    void dismiss_offer();
    // The selection changed: the offer is dismissed, and the journal follows within half a
    // second.
    void changed();
    // Before a clearing: the journal gets the selection as it is now, then goes aside; what
    // follows is journalled anew.
    void put_aside();
    // At a normal close: removes the journal when the selection was saved or given up, else
    // writes the latest change into it and leaves it for the next start.
    void finish(bool saved_or_given_up);
    // The window is going: the journal stops reading it.
    void close();

  private:
    // Takes the lock of the journal at `path`; false (and the user told) when another running
    // window holds it.
    bool own(const std::string& path);
    // Runs `fn` once the main window is mapped, so that what it shows can go beside it; a
    // window that is never mapped is not waited for long.
    void when_window_is_up(std::function<void()> fn);
    void window_up();
    void show_offer();
    // Worker: rebuilds a selection from the journal.
    void restore_selection(journal::Selection s);
    // A restore that would bring nothing back: says so (naming the `missing` folders) and
    // offers the selection `s` again, its journal untouched.
    void offer_again(journal::Selection s, const std::string& missing);

    MainWindow& window_;
    tk::GuiThread& gui_;
    BackgroundJobs& jobs_;
    PhotoSelection& selection_;
    Import& import_;
    std::function<void()> answered_;
    std::optional<journal::Lock> lock_; // let go of after the journal's last write
    std::unique_ptr<SelectionJournal> journal_;
    std::optional<journal::Selection> offered_; // the earlier run's selection, until answered
    std::unique_ptr<RestoreOffer> offer_;
    // What waits for the window to be mapped, the binding that tells, and the longest wait.
    std::vector<std::function<void()>> when_up_;
    tk::Command mapped_;
    tk::Timer up_timeout_;
};
