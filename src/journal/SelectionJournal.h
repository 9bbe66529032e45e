// Keeps the journal file following the user's selection while the program runs.
//
// Changes are noted on the GUI thread; a Tcl timer takes a snapshot there at most twice a
// second (a copy of the lists, cheap even for thousands of photos) and hands it to
// journal::Writer, whose thread serialises and writes it.
#pragma once

#include "journal/writer.h"
#include "tk/timer.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class SelectionJournal {
  public:
    using Snapshot = std::function<journal::Selection()>;
    using Report = std::function<void(const std::string& reason)>;

    // Journals to `path`. `snapshot` is called on the GUI thread; `report` is told, once per
    // run, that the journal could not be written.
    SelectionJournal(std::string path, Snapshot snapshot, Report report);
    // Cancels the timer; a snapshot already taken is still written.
    ~SelectionJournal();
    SelectionJournal(const SelectionJournal&) = delete;
    SelectionJournal& operator=(const SelectionJournal&) = delete;

    // "selection.json" beside the settings file, as an absolute path.
    static std::string path_for(const std::string& settingsfile);
    const std::string& path() const { return writer_.path(); }

    // The selection changed: a snapshot follows within half a second.
    void changed();
    // Takes a snapshot now if a change is waiting, and returns once it is on disk.
    void flush();
    // Ends journalling and removes the file: the run ended with the selection saved or given up.
    // Throws when the file cannot be removed.
    void remove();
    // Ends journalling and leaves the file as it is.
    void close();
    // While held, changes are noted but not written (a restore in progress must not replace
    // the journal it is restoring from with a half-built selection); release() writes them.
    void hold();
    void release();

    // Number of files written so far (for tests and benchmarks).
    unsigned long written() const { return writer_.written(); }

  private:
    void on_timer();
    void schedule();
    void cancel_timer();
    void take_snapshot();
    void report_failure();

    Snapshot snapshot_;
    Report report_;
    tk::Timer timer_;
    bool dirty_ = false;
    bool held_ = false;
    bool closed_ = false;
    bool reported_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_;
    journal::Writer writer_;
};
