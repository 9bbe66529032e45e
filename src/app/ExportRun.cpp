// The export as the window runs it: the save dialog, then write_selection on a thread of its
// own while the GUI thread keeps serving events (drawing, timers, import hand-overs), a progress
// dialog with Cancel once the export takes a while, and the outcome told to the user.
#include "app/ExportRun.h"

#include "base/diagnostics.h"
#include "base/error.h"
#include "base/tuning.h"
#include "export/messages.h"
#include "export/workbook.h"
#include "tk/dialogs.h"
#include "tk/timer.h"
#include "widgets/MainWindow.h"
#include "widgets/ProgressDialog.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

const char* const failed_title = "导出失败";
const char* const failed_text = "选片结果没有导出：\n";
const char* const renamed_title = "导出完成";
const char* const done_title = "导出完成";
const char* const progress_title = "正在导出";
// After the last photo the workbook is saved, which takes a while for large photos.
const char* const saving_text = "正在保存工作簿……";
const char* const cancelled_title = "导出已取消";
constexpr auto dialog_delay = tuning::export_dialog_delay;
constexpr auto progress_interval = tuning::export_progress_interval;

// What ended an export, its file on a line of its own.
std::string failure_lines(const std::exception& e) {
    if (const auto* error = dynamic_cast<const base::Error*>(&e))
        return exporting::messages::error_lines(*error);
    return e.what();
}

// The main window takes no input while the export runs: a busy window over it (with the watch
// cursor) takes the pointer, and the keyboard focus moves into it. Both are put back however the
// export ends. Toplevels such as the progress dialog are not covered.
class InputHold {
  public:
    explicit InputHold(tk::Interp& in) : in_(in), focus_(in.call("focus").str()) {
        in_.call("tk", "busy", "hold", ".", "-cursor", "watch");
        in_.call("focus", "._Busy");
        in_.call("update", "idletasks");
    }
    ~InputHold() {
        try {
            if (!tk::to_bool(in_, in_.call("winfo", "exists", ".")))
                return;
            in_.call("tk", "busy", "forget", ".");
            if (!focus_.empty() && tk::to_bool(in_, in_.call("winfo", "exists", focus_)))
                in_.call("focus", focus_);
        } catch (const std::exception& e) {
            base::diagnose("cannot give the window back its input", e.what());
        }
    }
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

  private:
    tk::Interp& in_;
    std::string focus_;
};

// Runs write_selection on a thread of its own. The thread touches no Tk: it hands the latest
// count to the GUI thread through the hand-over, at most every progress_interval. The GUI
// thread, in wait(), serves events until the export ends, and shows the progress dialog once
// the export has run for dialog_delay.
class BackgroundExport {
  public:
    BackgroundExport(MainWindow& window, tk::GuiThread& gui, exporting::Request request)
        : window_(window), gui_(gui), request_(std::move(request)) {
        progress_.step = [this](int done, int total, const std::string& album) {
            step(done, total, album);
        };
        dialog_timer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(dialog_delay),
                            [this] { dialog_due_ = true; });
        worker_ = std::thread([this] { work(); });
    }
    // Only reached early when wait() could not run to its end: stop the export and wait for it,
    // serving hand-overs so that the thread is not left waiting for this one. The thread posts
    // once it is done, which ends the wait for events.
    ~BackgroundExport() {
        if (!worker_.joinable())
            return;
        progress_.cancel = true;
        while (!finished_.load() && gui_.alive())
            Tcl_DoOneEvent(TCL_FILE_EVENTS);
        worker_.join();
    }
    BackgroundExport(const BackgroundExport&) = delete;
    BackgroundExport& operator=(const BackgroundExport&) = delete;

    // Serves events until the export has ended; returns its report, or rethrows what ended it
    // (exporting::Error, exporting::Cancelled).
    exporting::Report wait() {
        while (!ended_) {
            if (!window_.alive()) {
                // The window went while the export ran (nothing the user can do causes this):
                // stop; the thread's hand-overs now fail at once.
                progress_.cancel = true;
                break;
            }
            Tcl_DoOneEvent(TCL_ALL_EVENTS);
            if (dialog_due_ && !dialog_ && !ended_)
                open_dialog();
        }
        worker_.join();
        dialog_.reset();
        if (error_)
            std::rethrow_exception(error_);
        return report_;
    }

  private:
    void work() {
        try {
            report_ = exporting::write_selection(request_, std::cout, &progress_);
        } catch (...) {
            error_ = std::current_exception();
        }
        try {
            // Tells wait(), on the GUI thread, that nothing more will be handed over.
            gui_.run([this] { ended_ = true; });
        } catch (const std::exception&) {
            // The window is gone; wait() has stopped serving events.
        }
        finished_ = true;
        gui_.post([] {}); // wakes a destructor waiting for events
    }

    // On the export's thread.
    void step(int done, int total, const std::string& album) {
        {
            std::lock_guard lock(mutex_);
            done_ = done;
            total_ = total;
            album_ = album;
        }
        const auto now = Clock::now();
        if (!exporting::step_shown(done, total, now - last_sent_, progress_interval))
            return;
        last_sent_ = now;
        try {
            gui_.run([this] { refresh(); });
        } catch (const std::exception&) {
            progress_.cancel = true; // the window is gone: nobody waits for the workbook
        }
    }

    // On the GUI thread.
    void refresh() {
        if (!dialog_)
            return;
        int done, total;
        std::string album;
        {
            std::lock_guard lock(mutex_);
            done = done_;
            total = total_;
            album = album_;
        }
        try {
            dialog_->show(done, total, total > 0 && done == total ? saving_text : album);
        } catch (const std::exception& e) {
            base::diagnose("cannot show the export's progress", e.what());
        }
    }

    void open_dialog() {
        try {
            dialog_ = std::make_unique<ProgressDialog>(window_.root(), progress_title,
                                                       [this] { progress_.cancel = true; });
            refresh();
        } catch (const std::exception& e) {
            // The export goes on without it; the main window still takes no input.
            base::diagnose("cannot open the progress window", e.what());
            dialog_.reset();
        }
    }

    MainWindow& window_;
    tk::GuiThread& gui_;
    const exporting::Request request_;
    exporting::Progress progress_;
    std::mutex mutex_; // guards the latest step below
    int done_ = 0;
    int total_ = 0;
    std::string album_;
    Clock::time_point last_sent_{};     // export thread only
    std::atomic<bool> finished_{false}; // the export thread is done with everything
    exporting::Report report_;          // written by the export thread before it ends
    std::exception_ptr error_;          // likewise
    bool ended_ = false;                // GUI thread only: the thread's last hand-over ran
    bool dialog_due_ = false;           // GUI thread only
    tk::Timer dialog_timer_;
    std::unique_ptr<ProgressDialog> dialog_;
    std::thread worker_; // last: started once everything above exists
};

} // namespace

ExportRun::ExportRun(MainWindow& window, tk::GuiThread& gui, const PhotoSelection& selection,
                     std::function<void(bool)> close_window)
    : window_(window), gui_(gui), selection_(selection), close_window_(std::move(close_window)) {}

void ExportRun::export_from_menu() {
    announce_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{announce_};
    generate_xlsx();
}

ExportRun::Outcome ExportRun::generate_xlsx() {
    tk::Interp& in = window_.interp();
    if (exporting_) {
        // Only reachable from an import's question while an export runs; refusing keeps that
        // import from clearing the window.
        in.call("bell");
        throw base::Error("", "", "an export is already running");
    }
    const std::string xlsx_path = tk::dialogs::asksaveasfilename(in, ".xlsx");
    if (xlsx_path.empty())
        return Outcome::no_path;

    exporting::Request request;
    const auto& raws = selection_.raw_files();
    for (const auto& [name, photos] : selection_.album_data().entries()) {
        request.albums.push_back({name, photos});
        for (const auto& p : photos)
            if (auto it = raws.find(p); it != raws.end())
                request.raw_files[p] = it->second;
    }
    request.folder_path = selection_.folder_path();
    const auto& settings = window_.settings();
    request.sound_on = settings.flag("sound_on");
    request.xmp_sidecars = settings.flag("xmp_sidecars");
    if (request.xmp_sidecars)
        request.strip_photos = selection_.all_photoes();
    request.small_pictures = settings.flag("small_pictures");
    request.original_copies = settings.flag("original_copies");
    request.xlsx_path = xlsx_path;
    const bool sound_on = request.sound_on;

    Outcome outcome = Outcome::written;
    exporting::Report report;
    exporting_ = true;
    try {
        InputHold hold(in);
        BackgroundExport run(window_, gui_, std::move(request));
        report = run.wait();
    } catch (const exporting::Cancelled& e) {
        outcome = Outcome::cancelled;
        exporting_ = false;
        if (window_.alive())
            tk::dialogs::showinfo(in, cancelled_title,
                                  exporting::messages::cancelled(sound_on, e.copies()));
    } catch (const std::exception& e) {
        exporting_ = false;
        close_after_ = false; // a failed export keeps the window open
        if (window_.alive())
            tk::dialogs::showerror(in, failed_title, failed_text + failure_lines(e));
        throw;
    }
    exporting_ = false;
    if (outcome == Outcome::written && window_.alive()) {
        if (announce_ && !close_after_) {
            tk::dialogs::showinfo(in, done_title, exporting::messages::done(report, xlsx_path));
        } else {
            for (const auto& note : exporting::messages::notes(report))
                tk::dialogs::showinfo(in, renamed_title, note);
        }
    }
    if (close_after_) {
        // The window was closed while the export ran: it closes now that the export is over.
        close_after_ = false;
        close_window_(outcome == Outcome::written);
    }
    return outcome;
}
