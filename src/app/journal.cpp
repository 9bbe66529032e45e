// The selection journal: written while the user chooses, removed by a normal close, and
// offered back at the next start when the last run ended without saving the selection.
#include "app/PictureChooserApp.h"
#include "base/tuning.h"

#include "app/SelectionJournal.h"
#include "journal/lock.h"
#include "tk/dialogs.h"
#include "widgets/ControlFont.h"
#include "widgets/RestoreOffer.h"

#include <filesystem>
#include <iostream>
#include <unistd.h>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

const char* const journal_title = "恢复选片";
const char* const unwritable_text = "选片记录无法保存，程序意外退出时本次的选片可能丢失：\n";
const char* const unreadable_text = "上次的选片记录无法读取：\n";
const char* const not_owner_text = "此文件夹的选片记录正由另一个运行中的窗口使用：\n";
const char* const not_owner_after =
    "\n\n本窗口的选片只保存在内存中，程序意外退出时可能丢失；另一个窗口的记录不受影响。";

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

bool PictureChooserApp::own_journal(const std::string& path) {
    try {
        journal_lock_ = journal::Lock::try_take(path);
        if (journal_lock_)
            return true;
    } catch (const std::exception& e) {
        // No lock can be had here (a read-only folder, say): nor can a second instance take
        // one, so journalling as before is the best left.
        std::cerr << e.what() << std::endl;
        return true;
    }
    const std::string text = not_owner_text + path + not_owner_after;
    when_window_is_up([this, text] { tk::dialogs::showinfo(interp_, journal_title, text); });
    return false;
}

void PictureChooserApp::start_journal() {
    const std::string journal_path = SelectionJournal::path_for(settingsfile);
    // Another running window owns this folder's journal: its file is left alone.
    if (!own_journal(journal_path))
        return;
    journal_ = std::make_unique<SelectionJournal>(
        journal_path, [this] { return selection_snapshot(); },
        [this](const std::string& reason) {
            tk::dialogs::showerror(interp_, journal_title, unwritable_text + reason);
        });
    const std::string& path = journal_->path();
    journal::remove_stale_temporaries(path);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)))
        return; // the last run ended normally: start as always
    try {
        journal::Selection found = journal::decode(journal::read_journal(path));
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
    auto is_gone = [&](const std::string& p) {
        if (::access(p.c_str(), R_OK) == 0 && fs::is_regular_file(p))
            return false;
        gone.push_back(base_name(p));
        return true;
    };
    for (auto& album : s.album_data)
        std::erase_if(album.photos, is_gone);
    // A raw file that is gone leaves its photo a JPEG alone.
    std::erase_if(s.raw_files, [&](const journal::RawFile& r) { return is_gone(r.raw); });
    RawFiles raws;
    for (auto& r : s.raw_files)
        raws[r.photo] = std::move(r.raw);
    gui_.run([&] {
        folder_path = s.folder_path;
        // The albums' photos take their raw files now; the strip's once their cells are in.
        for (const auto& album : s.album_data)
            for (const auto& p : album.photos)
                if (auto it = raws.find(p); it != raws.end())
                    raw_files_[p] = it->second;
        for (const auto& row : s.album_rows)
            album_listbox("insert", "end", row);
        for (auto& album : s.album_data)
            album_data.set(album.name, std::move(album.photos));
        selection_changed();
    });
    import_files(s.all_photoes, raws, std::move(gone), journal_title);
}

void PictureChooserApp::selection_changed() {
    // Whatever the user does first counts as an answer: the old selection is put aside.
    dismiss_restore_offer();
    if (journal_)
        journal_->changed();
    // The shown photo may have changed strips or places.
    follow_shown();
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
    // Only the raw files of photos still in the selection, each once.
    std::unordered_set<std::string> listed;
    auto add_raw = [&](const std::string& photo) {
        auto it = raw_files_.find(photo);
        if (it != raw_files_.end() && listed.insert(photo).second)
            s.raw_files.push_back({photo, it->second});
    };
    for (const auto& p : all_photoes)
        add_raw(p);
    for (const auto& [name, photos] : album_data.entries())
        for (const auto& p : photos)
            add_raw(p);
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
