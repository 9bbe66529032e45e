/*
 * Turns change notes into journal writes: changed() marks dirty_ and arms one timer, whose
 * callback copies the selection through snapshot_ and submits it to writer_. While held or closed
 * nothing is submitted, but dirty_ survives a hold so that release() can arm the timer again.
 * Write errors come back through writer_ and are picked up at a later snapshot or flush.
 */
#include "journal/SelectionJournal.h"
#include "base/diagnostics.h"

#include "base/diagnostics.h"

#include <filesystem>

namespace fs = std::filesystem;

SelectionJournal::SelectionJournal(std::string path, Snapshot snapshot, Report report)
    : snapshot_(std::move(snapshot)), report_(std::move(report)), writer_(std::move(path)) {}

SelectionJournal::~SelectionJournal() {
    cancel_timer();
}

std::string SelectionJournal::path_for(const std::string& settingsfile) {
    return fs::absolute(fs::path(settingsfile).parent_path() / "selection.json").string();
}

void SelectionJournal::changed() {
    if (closed_)
        return;
    dirty_ = true;
    if (!held_)
        schedule();
}

void SelectionJournal::schedule() {
    if (timer_.pending())
        return; // the snapshot already planned will see this change too
    const auto now = std::chrono::steady_clock::now();
    // Rounded up to whole milliseconds, since rounding down would fire ahead of the moment
    // next_snapshot allows: 249.3 ms becomes 250.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(journal::next_snapshot(now, last_) - now);
    timer_.start(wait, [this] { on_timer(); });
}

void SelectionJournal::cancel_timer() {
    timer_.cancel();
}

void SelectionJournal::on_timer() {
    try {
        take_snapshot();
    } catch (const std::exception& e) {
        // A timer has no caller to hand the error to.
        base::diagnose("The selection journal was not written", e.what());
    }
}

void SelectionJournal::take_snapshot() {
    if (closed_ || held_ || !dirty_)
        return;
    dirty_ = false;
    last_ = std::chrono::steady_clock::now();
    writer_.submit(snapshot_());
    report_failure();
}

void SelectionJournal::report_failure() {
    // A failure of an earlier write shows now; the user is told once, the journal keeps trying.
    if (auto error = writer_.take_error(); error && !reported_) {
        reported_ = true;
        report_(*error);
    }
}

void SelectionJournal::flush() {
    cancel_timer();
    // Does nothing while held, but dirty_ stays set, so release() plans the snapshot again.
    take_snapshot();
    writer_.flush();
    report_failure();
}

void SelectionJournal::remove() {
    // Closing first keeps a later changed() from submitting a snapshot that would create the file
    // again.
    close();
    writer_.remove();
}

void SelectionJournal::close() {
    cancel_timer();
    closed_ = true;
    dirty_ = false;
}

void SelectionJournal::hold() {
    cancel_timer();
    held_ = true;
}

void SelectionJournal::release() {
    held_ = false;
    if (dirty_ && !closed_)
        schedule();
}
