// The selection journal: written while the user chooses, removed by a normal close, and
// offered back at the next start when the last run ended without saving the selection.
#include "app/PictureChooserApp.h"
#include "base/tuning.h"

#include "app/SelectionJournal.h"
#include "base/file.h"
#include "tk/dialogs.h"
#include "widgets/ControlFont.h"
#include "widgets/RestoreOffer.h"

#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const journal_title = "恢复选片";
const char* const unwritable_text = "选片记录无法保存，程序意外退出时本次的选片可能丢失：\n";
const char* const unreadable_text = "上次的选片记录无法读取：\n";

std::string base_name(const std::string& path) {
    return fs::path(path).filename().string();
}

// Moves the journal aside; failing that there is nothing better to do than to say so.
void move_journal_aside(const std::string& path) {
    try {
        journal::move_aside(path);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
}

} // namespace

void PictureChooserApp::start_journal() {
    journal_ = std::make_unique<SelectionJournal>(
        SelectionJournal::path_for(settingsfile), [this] { return selection_snapshot(); },
        [this](const std::string& reason) {
            tk::dialogs::showerror(interp_, journal_title, unwritable_text + reason);
        });
    const std::string& path = journal_->path();
    journal::remove_stale_temporaries(path);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)))
        return; // the last run ended normally: start as always
    try {
        journal::Selection found = journal::decode(base::read_file(path, "cannot read"));
        if (!found.has_album_photo()) {
            move_journal_aside(path); // nothing chosen that would be worth the question
            return;
        }
        offered_ = std::move(found);
        when_window_is_up([this] { show_restore_offer(); });
    } catch (const std::exception& e) {
        move_journal_aside(path);
        const std::string text =
            unreadable_text + path + "\n" + e.what() + "\n\n已移到 " + path + ".old";
        when_window_is_up([this, text] { tk::dialogs::showerror(interp_, journal_title, text); });
    }
}

void PictureChooserApp::when_window_is_up(std::function<void()> fn) {
    // Waits for the window manager to show the main window, so the offer can go beside it;
    // a window that never shows (no window manager to map it) is not waited for long.
    const std::string name = "::pc::up" + interp_.unique("");
    auto tries = std::make_shared<int>(0);
    commands_.emplace_back(
        interp_, name, tk::procedure([this, fn = std::move(fn), tries, name](const auto&) {
            if (!alive_)
                return;
            if (!tk::to_bool(interp_, interp_.call("winfo", "viewable", ".")) &&
                ++*tries < tuning::window_up_tries) {
                interp_.call("after", static_cast<int>(tuning::window_up_poll.count()), name);
                return;
            }
            fn();
        }));
    interp_.call("after", "idle", name);
}

void PictureChooserApp::show_restore_offer() {
    if (!offered_)
        return;
    restore_offer_ = std::make_unique<RestoreOffer>(
        interp_, control_font(settings), [this] { answer_restore_offer(true); },
        [this] { answer_restore_offer(false); });
}

bool PictureChooserApp::restore_offered() const {
    return offered_.has_value();
}

void PictureChooserApp::dismiss_restore_offer() {
    if (offered_)
        answer_restore_offer(false);
}

void PictureChooserApp::answer_restore_offer(bool restore) {
    if (!offered_)
        return;
    journal::Selection found = std::move(*offered_);
    offered_.reset();
    if (restore_offer_)
        restore_offer_->close();
    if (!restore) {
        move_journal_aside(journal_->path());
        return;
    }
    // The journal stays as it is until the restored selection is whole.
    journal_->hold();
    if (!start_worker(
            [this, found = std::move(found)]() mutable { restore_selection(std::move(found)); }))
        journal_->release();
}

void PictureChooserApp::restore_selection(journal::Selection s) {
    struct Release {
        PictureChooserApp& app;
        ~Release() {
            try {
                app.gui_.run([this] { app.journal_->release(); });
            } catch (const std::exception&) {
                // The window is gone: nothing more will be journalled.
            }
        }
    } release{*this};
    // Album photos whose files are gone are left out, checked here rather than on the GUI
    // thread; the photo strip's photos go through the import's own checks.
    std::vector<std::string> gone;
    for (auto& album : s.album_data)
        std::erase_if(album.photos, [&](const std::string& p) {
            if (::access(p.c_str(), R_OK) == 0 && fs::is_regular_file(p))
                return false;
            gone.push_back(base_name(p));
            return true;
        });
    gui_.run([&] {
        folder_path = s.folder_path;
        for (const auto& row : s.album_rows)
            album_listbox("insert", "end", row);
        for (auto& album : s.album_data)
            album_data.set(album.name, std::move(album.photos));
        selection_changed();
    });
    import_files(s.all_photoes, std::move(gone), journal_title);
}

void PictureChooserApp::selection_changed() {
    // Whatever the user does first counts as an answer: the old selection is put aside.
    dismiss_restore_offer();
    if (journal_)
        journal_->changed();
}

journal::Selection PictureChooserApp::selection_snapshot() {
    journal::Selection s;
    s.folder_path = folder_path;
    s.all_photoes = all_photoes;
    for (const auto& row : tk::to_list(interp_, album_listbox("get", 0, "end")))
        s.album_rows.push_back(row.str());
    s.album_data.reserve(album_data.size());
    for (const auto& [name, photos] : album_data.entries())
        s.album_data.push_back({name, photos});
    return s;
}

void PictureChooserApp::finish_journal(bool saved_or_given_up) {
    if (!journal_)
        return;
    try {
        if (offered_)
            journal_->close(); // the last run's selection is still unanswered: offer it again
        else if (saved_or_given_up)
            journal_->remove();
        else
            journal_->flush(); // kept for the next start, with the latest change in it
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
}
