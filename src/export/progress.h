// How a running export tells how far it has got and learns that the user wants it stopped.
// Plain C++, no Tk: the export calls into it on the thread that runs it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace exporting {

struct Progress {
    // Called on the exporting thread once per exported photo, after its row (and, with album
    // folders, its queued copy): photos done so far, photos to export in all, and the album of
    // the photo just done. Keep it short; the export waits for it. Empty: not called.
    std::function<void(int done, int total, const std::string& album)> step;
    // Set from any thread to stop the export before its next photo (checked again before the
    // workbook is saved and before it takes the chosen path's place).
    std::atomic<bool> cancel{false};
};

// Whether a step is shown now, when the last one shown was `since_shown` ago: the last step
// always, so that the count reaches "total / total" and the saving of the workbook is said; any
// other once `interval` has passed.
inline bool step_shown(int done, int total, std::chrono::steady_clock::duration since_shown,
                       std::chrono::steady_clock::duration interval) {
    return done >= total || since_shown >= interval;
}

// An export stopped through Progress::cancel. No workbook was written: the chosen path keeps
// what it held before, and the temporary file is gone. Album copies written so far stay.
class Cancelled : public std::runtime_error {
  public:
    explicit Cancelled(int copies) : std::runtime_error("export cancelled"), copies_(copies) {}
    // Album-folder copies written before the export stopped.
    int copies() const { return copies_; }

  private:
    int copies_;
};

} // namespace exporting
