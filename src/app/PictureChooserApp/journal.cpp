// The selection journal: written while the user chooses, removed by a normal close, and
// offered back at the next start when the last run ended without saving the selection.
#include "app/PictureChooserApp.h"
#include "base/tuning.h"

#include "journal/SelectionJournal.h"
#include "journal/lock.h"
#include "tk/dialogs.h"
#include "widgets/ControlFont.h"
#include "widgets/RestoreOffer.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <unistd.h>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

const char* const journal_title = "恢复选片";
const char* const unwritable_text = "选片记录无法保存，程序意外退出时本次的选片可能丢失：\n";
const char* const unreadable_text = "上次的选片记录无法读取：\n";
const char* const nothing_restored_text = "上次选片中的相片都无法读取，没有恢复。";
const char* const kept_text = "选片记录保持不变，相片可以读取后再按“恢复”即可：\n";
const char* const not_owner_text = "此文件夹的选片记录正由另一个运行中的窗口使用：\n";
const char* const not_owner_after =
    "\n\n本窗口的选片只保存在内存中，程序意外退出时可能丢失；另一个窗口的记录不受影响。";

std::string base_name(const std::string& path) {
    return fs::path(path).filename().string();
}

bool readable(const std::string& photo) {
    return ::access(photo.c_str(), R_OK) == 0 && fs::is_regular_file(photo);
}

// What of a journal's photos can be read now, and the folders of the others that are missing
// altogether (a card not inserted, a disk not mounted): the outermost missing folder each.
struct Readability {
    size_t readable = 0;
    size_t unreadable = 0;
    std::vector<std::string> unreadable_in_albums; // file names
    std::vector<std::string> missing_folders;
};

Readability check_photos(const journal::Selection& s) {
    Readability r;
    auto check = [&](const std::string& photo, bool in_album) {
        if (readable(photo)) {
            ++r.readable;
            return;
        }
        ++r.unreadable;
        if (in_album)
            r.unreadable_in_albums.push_back(base_name(photo));
        std::error_code ec;
        fs::path folder = fs::path(photo).parent_path();
        if (folder.empty() || fs::exists(folder, ec))
            return;
        while (folder.has_parent_path() && folder.parent_path() != folder &&
               !fs::exists(folder.parent_path(), ec))
            folder = folder.parent_path();
        if (std::find(r.missing_folders.begin(), r.missing_folders.end(), folder.string()) ==
            r.missing_folders.end())
            r.missing_folders.push_back(folder.string());
    };
    for (const auto& album : s.album_data)
        for (const auto& photo : album.photos)
            check(photo, true);
    for (const auto& photo : s.all_photoes)
        check(photo, false);
    return r;
}

std::string missing_folders_text(const Readability& r) {
    std::string text;
    for (const auto& folder : r.missing_folders)
        text += "\n文件夹不存在：" + folder;
    return text;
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
    std::string why;
    try {
        journal_lock_ = journal::Lock::try_take(path);
        if (journal_lock_)
            return true;
    } catch (const std::exception& e) {
        // A lock that cannot be taken (a folder or a link at its name, a read-only folder)
        // keeps no other window out: journalling without it could overwrite another window's
        // journal, so this one keeps its selection in memory, as when the lock is held.
        std::cerr << e.what() << std::endl;
        why = std::string("\n") + e.what();
    }
    const std::string text = not_owner_text + path + why + not_owner_after;
    when_window_is_up([this, text] { tk::dialogs::showinfo(interp_, journal_title, text); });
    return false;
}

void PictureChooserApp::start_journal() {
    const std::string journal_path = SelectionJournal::path_for(settingsfile_);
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
        interp_, control_font(settings_), [this] { answer_restore_offer(true); },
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
        open_folder_at_start_if_due();
        return;
    }
    // The journal stays as it is until the restored selection is whole.
    journal_->hold();
    if (!jobs_.start(
            [this, found = std::move(found)]() mutable { restore_selection(std::move(found)); }))
        journal_->release();
}

void PictureChooserApp::restore_selection(journal::Selection s) {
    struct Release {
        PictureChooserApp& app;
        ~Release() {
            try {
                app.gui_.run([this] {
                    app.journal_->release();
                    // A folder named on the command line comes after what was restored.
                    app.open_folder_at_start_if_due();
                });
            } catch (const std::exception&) {
                // The window is gone: nothing more will be journalled.
            }
        }
    } release{*this};
    // Checked here rather than on the GUI thread. A photo that cannot be read keeps its place
    // with the cannot-show mark, so that the journal keeps it too: with the card back, the next
    // start brings it back whole.
    const Readability r = check_photos(s);
    if (r.readable == 0 && r.unreadable > 0) {
        // Nothing would come back: the journal stays as it is, and so does the offer.
        gui_.run([&] { offer_again(std::move(s), missing_folders_text(r)); });
        return;
    }
    // A raw file that is gone leaves its photo a JPEG alone; it is named with the photos that
    // cannot be read.
    std::vector<std::string> unreadable = r.unreadable_in_albums;
    std::erase_if(s.raw_files, [&](const journal::RawFile& raw) {
        if (readable(raw.raw))
            return false;
        unreadable.push_back(base_name(raw.raw));
        return true;
    });
    RawFiles raws;
    for (auto& raw : s.raw_files)
        raws[raw.photo] = std::move(raw.raw);
    gui_.run([&] { selection_->restore_albums(s, raws); });
    // The album photos that cannot be read are named with those of the strip, which the import
    // finds itself.
    import_files(s.all_photoes, raws, std::move(unreadable), journal_title, {},
                 {.keep = true, .note = missing_folders_text(r)});
}

void PictureChooserApp::offer_again(journal::Selection s, const std::string& missing) {
    tk::dialogs::showerror(interp_, journal_title,
                           nothing_restored_text + missing + "\n\n" + kept_text + journal_->path());
    offered_ = std::move(s);
    show_restore_offer();
}

void PictureChooserApp::selection_changed() {
    // Whatever the user does first counts as an answer: the old selection is put aside.
    dismiss_restore_offer();
    if (journal_)
        journal_->changed();
    // The photos' places changed, and with them the bursts; the shown photo may have changed
    // strips or places.
    regroup_bursts();
    follow_shown();
    show_row_numbers();
}

journal::Selection PictureChooserApp::selection_snapshot() {
    return selection_->snapshot();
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
