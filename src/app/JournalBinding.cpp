#include "app/JournalBinding.h"

#include "base/diagnostics.h"
#include "base/tuning.h"

#include "base/diagnostics.h"
#include "journal/SelectionJournal.h"
#include "journal/lock.h"
#include "tk/dialogs.h"
#include "widgets/ControlFont.h"
#include "widgets/MainWindow.h"
#include "widgets/RestoreOffer.h"

#include <algorithm>
#include <filesystem>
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
        base::diagnose("", e.what());
    }
}

} // namespace

JournalBinding::JournalBinding(MainWindow& window, tk::GuiThread& gui, BackgroundJobs& jobs,
                               PhotoSelection& selection, Import& import,
                               std::function<void()> answered)
    : window_(window), gui_(gui), jobs_(jobs), selection_(selection), import_(import),
      answered_(std::move(answered)) {}

JournalBinding::~JournalBinding() = default;

bool JournalBinding::own(const std::string& path) {
    std::string why;
    try {
        lock_ = journal::Lock::try_take(path);
        if (lock_)
            return true;
    } catch (const std::exception& e) {
        // A lock that cannot be taken (a folder or a link at its name, a read-only folder)
        // keeps no other window out: journalling without it could overwrite another window's
        // journal, so this one keeps its selection in memory, as when the lock is held.
        base::diagnose("", e.what());
        why = std::string("\n") + e.what();
    }
    const std::string text = not_owner_text + path + why + not_owner_after;
    when_window_is_up(
        [this, text] { tk::dialogs::showinfo(window_.interp(), journal_title, text); });
    return false;
}

void JournalBinding::start() {
    const std::string journal_path = SelectionJournal::path_for(window_.settingsfile());
    // Another running window owns this folder's journal: its file is left alone.
    if (!own(journal_path))
        return;
    journal_ = std::make_unique<SelectionJournal>(
        journal_path, [this] { return selection_.snapshot(); },
        [this](const std::string& reason) {
            tk::dialogs::showerror(window_.interp(), journal_title, unwritable_text + reason);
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
        when_window_is_up([this] { show_offer(); });
    } catch (const std::exception& e) {
        move_journal_aside(path);
        const std::string text =
            unreadable_text + path + "\n" + e.what() + "\n\n已移到 " + path + ".old";
        when_window_is_up(
            [this, text] { tk::dialogs::showerror(window_.interp(), journal_title, text); });
    }
}

void JournalBinding::when_window_is_up(std::function<void()> fn) {
    tk::Interp& in = window_.interp();
    when_up_.push_back(std::move(fn));
    if (when_up_.size() > 1)
        return;
    if (tk::to_bool(in, in.call("winfo", "viewable", "."))) {
        gui_.post([this] { window_up(); });
        return;
    }
    // Tk tells when the window manager maps the main window; bindings on "." also see its
    // children's, hence %W. A window that is never mapped (no window manager, say) is not
    // waited for longer than the timeout.
    if (!mapped_.alive()) {
        mapped_ = tk::Command(in, tk::procedure([this](const std::vector<tk::Obj>& args) {
                                  if (!args.empty() && args[0].str() == ".")
                                      gui_.post([this] { window_up(); });
                              }));
        in.call("bind", ".", "<Map>", "+" + mapped_.script("%W"));
    }
    up_timeout_.start(tuning::window_up_timeout, [this] { window_up(); });
}

void JournalBinding::window_up() {
    up_timeout_.cancel();
    if (!window_.alive())
        return;
    for (auto& fn : std::exchange(when_up_, {}))
        fn();
}

void JournalBinding::show_offer() {
    if (!offered_)
        return;
    offer_ = std::make_unique<RestoreOffer>(
        window_.interp(), control_font(window_.settings()), [this] { answer(true); },
        [this] { answer(false); });
}

void JournalBinding::answer(bool restore) {
    if (!offered_)
        return;
    journal::Selection found = std::move(*offered_);
    offered_.reset();
    if (offer_)
        offer_->close();
    if (!restore) {
        move_journal_aside(journal_->path());
        answered_();
        return;
    }
    // The journal stays as it is until the restored selection is whole.
    journal_->hold();
    if (!jobs_.start(
            [this, found = std::move(found)]() mutable { restore_selection(std::move(found)); }))
        journal_->release();
}

void JournalBinding::restore_selection(journal::Selection s) {
    struct Release {
        JournalBinding& binding;
        ~Release() {
            try {
                binding.gui_.run([this] {
                    binding.journal_->release();
                    // A folder named on the command line comes after what was restored.
                    binding.answered_();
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
    PhotoSelection::RawFiles raws;
    for (auto& raw : s.raw_files)
        raws[raw.photo] = std::move(raw.raw);
    gui_.run([&] { selection_.restore_albums(s, raws); });
    // The album photos that cannot be read are named with those of the strip, which the import
    // finds itself.
    import_.import_files(s.all_photoes, raws, std::move(unreadable), journal_title, {},
                         {.keep = true, .note = missing_folders_text(r)});
}

void JournalBinding::offer_again(journal::Selection s, const std::string& missing) {
    tk::dialogs::showerror(window_.interp(), journal_title,
                           nothing_restored_text + missing + "\n\n" + kept_text + journal_->path());
    offered_ = std::move(s);
    show_offer();
}

void JournalBinding::dismiss_offer() {
    if (offered_)
        answer(false);
}

void JournalBinding::changed() {
    // Whatever the user does first counts as an answer: the old selection is put aside.
    dismiss_offer();
    if (journal_)
        journal_->changed();
}

void JournalBinding::put_aside() {
    if (!journal_)
        return;
    try {
        journal_->flush();
        journal::move_aside(journal_->path());
    } catch (const std::exception& e) {
        base::diagnose("", e.what());
    }
}

void JournalBinding::close() {
    if (journal_)
        journal_->close(); // the widgets it reads are going
}

void JournalBinding::finish(bool saved_or_given_up) {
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
        base::diagnose("", e.what());
    }
}
