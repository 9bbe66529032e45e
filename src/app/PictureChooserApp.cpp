/*
 * Builds the main window region by region with Tk's relative placement, then makes the objects
 * that do the work and ties them together with callbacks that capture `this`. Tk events reach the
 * handlers here through commands kept in `commands_`; most handlers forward to one of those
 * objects. Changes to the selection come back through selection_changed(), which updates the
 * journal, bursts, caption and row numbers in turn. Construction runs from settings to widgets to
 * working objects, since each stage uses the one before. Closing runs through close_window(), the
 * `<Destroy>` binding and on_destroyed(), which ends hand-overs to the GUI thread before the
 * background jobs are joined.
 */
#include "app/PictureChooserApp.h"

#include "app/JournalBinding.h"
#include "app/Navigation.h"
#include "app/cell_cache.h"
#include "journal/SelectionJournal.h"
#include "tk/dialogs.h"
#include "tk/photo.h"
#include "tk/screen_scale.h"
#include "widgets/AlbumRowNumbers.h"
#include "widgets/Caption.h"
#include "widgets/ComparePanes.h"
#include "widgets/ControlFont.h"
#include "widgets/EditableListbox.h"
#include "widgets/HelpWindow.h"
#include "widgets/ImageCanvas.h"
#include "widgets/RestoreOffer.h"
#include "widgets/SetDialog.h"
#include "widgets/WindowPlace.h"

namespace {

// Shared by on_closing() and offer_to_save_before_import(), so the wording has to fit both. OK
// exports in both places, but Cancel differs: the first closes the window, the second clears it
// and goes on with the import.
const char* const quit_title = "Quit";
const char* const save_question = "是否保存当前选片结果？";

} // namespace

PictureChooserApp::PictureChooserApp() {
    tk::dialogs::install(interp_);
    root_ = tk::Widget::root(interp_);
    // Before any font or cell is made: both follow the screen's scale.
    screen_scale_ = tk::apply_screen_scale(interp_);
    // Set before build_widgets() and build_parts(), which hand these sides to the strips and to
    // Cells when they are made; a later change here would not resize them.
    photo_cell_side_ = tk::scaled(photo_thumb_side, screen_scale_);
    album_cell_side_ = tk::scaled(album_thumb_side, screen_scale_);
    // A provisional opacity for the time before the settings are read; initUI() replaces it with
    // the one from the record.
    interp_.call("wm", "attributes", ".", "-alpha", 0.9);
    // The reference from emplace_back() holds only until the vector grows again, so every command
    // here is bound before the next one is added. The command itself stays in `commands_`, because
    // Tk knows it only by name.
    auto& closing = commands_.emplace_back(
        interp_, tk::procedure([this](const std::vector<tk::Obj>&) { on_closing(); }));
    interp_.call("wm", "protocol", ".", "WM_DELETE_WINDOW", closing.name());
    // The event loop ends when "." goes; hand-overs from import threads must fail from then on.
    auto& destroyed =
        commands_.emplace_back(interp_, tk::procedure([this](const std::vector<tk::Obj>& args) {
                                   // Tk also runs a binding on "." for the widgets inside that
                                   // window, so destroying a child, such as a dialog's button,
                                   // arrives here too. Only %W equal to "." means that the main
                                   // window itself is going.
                                   if (!args.empty() && args[0].str() == ".")
                                       on_destroyed();
                               }));
    interp_.call("bind", ".", "<Destroy>", destroyed.script("%W"));

    // Comes before everything below: the window's place, the strips' cell cache, the colours and
    // the opacity are all taken from what this reads.
    load_settings("settings.json");
    window_place_ = std::make_unique<WindowPlace>(interp_, settings_, screen_scale_);
    build_widgets();
    build_parts();
    interp_.call("wm", "title", ".", settings::name());
    initUI();
    // Last, when the widgets and objects its callbacks reach exist. `folder_at_start_` is still
    // empty here, so a callback to open_folder_at_start_if_due() during the start does nothing.
    journal_->start();
}

PictureChooserApp::~PictureChooserApp() {
    // Shutting down the GUI hand-over first lets a job that waits for this thread fail instead of
    // waiting on; joining before that could block for good. The joined jobs can then no longer
    // touch the objects reset below, which go in the reverse of the order build_parts() made them,
    // users before what they refer to.
    on_destroyed();
    jobs_.join();
    // Widgets go before the interpreter (declared first, destroyed last).
    login_window_.reset();
    keys_.reset();
    navigation_.reset();
    export_.reset();
    journal_.reset();
    import_.reset();
    selection_.reset();
    cells_.reset();
    album_strip_.reset();
    photo_strip_.reset();
    editable_listbox_.reset();
    row_numbers_.reset();
    compare_.reset();
    display_convas_.reset();
}

void PictureChooserApp::load_settings(const std::string& f) {
    auto loaded = settings::load_settings(f);
    settingsfile_ = loaded.settingsfile;
    settings_ = std::move(loaded.settings);
    settings0_ = std::move(loaded.settings0);
    cell_cache_ = open_cell_cache(settings_);
}

void PictureChooserApp::build_widgets() {
    build_album_region();
    build_viewer();
    build_photo_region();
}

// The callbacks look up `import_`, `selection_` and the other members when they run, not when they
// are made. That lets Cells, built first, refer to Import and PhotoSelection, which come later,
// but such a callback must not run before its target exists. The objects passed as references do
// have to exist already, which fixes the order of the rest.
void PictureChooserApp::build_parts() {
    cells_ = std::make_unique<Cells>(
        gui_, jobs_, *photo_strip_, *album_strip_, [this] { return import_->threads(); },
        [this](const auto& from, const auto& to) { selection_->pixels_refined(from, to); },
        cell_cache_, photo_cell_side_, album_cell_side_);
    selection_ = std::make_unique<PhotoSelection>(
        all_photoes_, album_listbox_, *cells_, [this] { selection_changed(); },
        [this] { load_album_thumbnails(); });
    import_ = std::make_unique<Import>(
        interp_, gui_, jobs_, *selection_, *cells_, bursts_, cell_cache_, thumbnail_scrollbar_,
        [this] { return offer_to_save_before_import(); },
        [this] {
            // The redraw of the caption is needed only when the grouping really changed, so a
            // batch that leaves the bursts alone costs no more than the comparison.
            if (regroup_bursts())
                follow_shown();
        });
    photo_strip_->on_view(
        [this](size_t first, size_t last) { import_->view_changed(first, last); });
    journal_ = std::make_unique<JournalBinding>(*this, gui_, jobs_, *selection_, *import_,
                                                [this] { open_folder_at_start_if_due(); });
    // Reached when an export ends after on_closing() has asked it to close the window, so both
    // ways of closing meet in close_window().
    export_ = std::make_unique<ExportRun>(*this, gui_, *selection_,
                                          [this](bool saved) { close_window(saved); });
    navigation_ =
        std::make_unique<Navigation>(*this, *display_convas_, *selection_, *cells_, bursts_);
    display_convas_->on_shown([this] {
        compare_yields_to_shown();
        follow_shown();
    });
    // The keys go back to the window, so that the number keys cull again.
    auto& to_window = commands_.emplace_back(
        interp_,
        tk::procedure([this](const std::vector<tk::Obj>&) { interp_.call("focus", "."); }));
    editable_listbox_->nameEntry.bind("<Key-Escape>", to_window);
    for (const auto* strip : {&thumbnail_canvas_, &thumbnail_cur_canvas_})
        strip->bind("<ButtonPress-1>", to_window);
    // While the entry has the keys, its ring and the caption say so: the number and arrow keys
    // then type into it instead of culling.
    auto& entry = editable_listbox_->nameEntry;
    // Tk draws the highlight ring in this colour only while the entry has the focus, so no handler
    // is needed to switch it on and off.
    entry.configure("-highlightthickness", 2, "-highlightcolor", typing_ring_colour);
    // One command for each direction: `focused` is captured by value, so FocusIn passes true and
    // FocusOut passes false to set_typing().
    for (const bool focused : {true, false}) {
        auto& focus = commands_.emplace_back(
            interp_, tk::procedure([this, focused](const std::vector<tk::Obj>&) {
                navigation_->set_typing(focused);
            }));
        entry.bind(focused ? "<FocusIn>" : "<FocusOut>", focus);
    }
    // The predicate is asked with the path of the focused widget, and true holds the window's keys
    // back. The viewer test covers the time when there is no viewer for them to act on.
    keys_ = std::make_unique<Keys>(interp_, key_table(), [this](const std::string& focus) {
        // Typing an album name must not browse photos.
        return typing_album_name(focus) || !display_convas_;
    });
    keys_->bind();
}

// Places are fractions of the window: the list's scrollbar takes 0 to 0.015 across and the list
// begins where it ends. The strip object has to be made before scroll_bridge() takes a reference
// to it.
void PictureChooserApp::build_album_region() {
    auto& in = interp_;
    album_frame_ = tk::Widget::create(in, "frame", root_);
    album_frame_.place("-relx", 0.0, "-rely", 0.0, "-relwidth", 0.19, "-relheight", 0.73);
    album_listbox_ = tk::Widget::create(in, "listbox", root_);
    album_listbox_.place("-relx", 0.015, "-rely", 0.75, "-relwidth", 0.16, "-relheight", 0.25);
    listbox_scrollbar_ = tk::Widget::create(in, "scrollbar", root_);
    listbox_scrollbar_.place("-relx", 0.0, "-rely", 0.75, "-relwidth", 0.015, "-relheight", 0.23);
    album_listbox_.configure("-yscrollcommand", listbox_scrollbar_.subcommand("set"));
    listbox_scrollbar_.configure("-command", album_listbox_.subcommand("yview"));

    thumbnail_cur_canvas_ = tk::Widget::create(in, "canvas", album_frame_);
    thumbnail_cur_canvas_.pack("-side", "left", "-fill", "both", "-expand", 1);
    thumbnail_current_scrollbar_ =
        tk::Widget::create(in, "scrollbar", album_frame_, "-orient", "vertical", "-command",
                           thumbnail_cur_canvas_.subcommand("yview"));
    // Placed over the canvas, not packed beside it: the canvas fills the whole frame and the
    // scrollbar covers its left tenth.
    thumbnail_current_scrollbar_.place("-relx", 0.0, "-rely", 0.0, "-relwidth", 0.1, "-relheight",
                                       0.99);
    // A press needs only the photo's path, but the release passes the cell itself, because a move
    // has to take that very cell out of the strip it leaves.
    album_strip_ = std::make_unique<ThumbnailStrip>(
        thumbnail_cur_canvas_,
        ThumbnailStrip::Geometry{ThumbnailStrip::Direction::TopToBottom, album_cell_side_,
                                 tk::scaled(2, screen_scale_), tk::scaled(20, screen_scale_),
                                 screen_scale_},
        [this](const std::shared_ptr<Thumbnail>& t, const PointerEvent& e) {
            start_drag_album(e, t->image_path());
        },
        [this](const std::shared_ptr<Thumbnail>& t, const PointerEvent& e) { drop_album(e, t); });
    scroll_bridge(thumbnail_cur_canvas_, "-yscrollcommand", thumbnail_current_scrollbar_,
                  *album_strip_);

    editable_listbox_ = std::make_unique<EditableListbox>(
        thumbnail_cur_canvas_, *this,
        [this](const std::string& entry_text) { rename_album(entry_text); },
        [this](const std::string& entry_text) { delete_album(entry_text); });
    // Tk sends this event when the user changes the selection, not when code sets it. Code that
    // selects a row has to show the album itself, which is why PhotoSelection is given
    // load_album_thumbnails() as a callback.
    auto& selected = commands_.emplace_back(
        in, tk::procedure([this](const std::vector<tk::Obj>&) { load_album_thumbnails(); }));
    album_listbox_.bind("<<ListboxSelect>>", selected);
    row_numbers_ = std::make_unique<AlbumRowNumbers>(root_, album_listbox_, listbox_scrollbar_);
}

void PictureChooserApp::build_viewer() {
    display_convas_ = std::make_unique<ImageCanvas>(*this, "-background", "#aaa");
    display_convas_->widget().place("-relx", 0.16, "-rely", 0.0, "-relwidth", 0.83, "-relheight",
                                    0.73);
}

void PictureChooserApp::build_photo_region() {
    auto& in = interp_;
    photo_frame_ = tk::Widget::create(in, "frame", root_);
    // The album list spans 0.015 to 0.175 across and this frame starts at 0.16. Both are children
    // of the root, and Tk stacks the later one on top, so the order in which the regions are built
    // decides which one shows in the overlap.
    photo_frame_.place("-relx", 0.16, "-rely", 0.74, "-relwidth", 0.83, "-relheight", 0.25);
    thumbnail_canvas_ = tk::Widget::create(in, "canvas", photo_frame_);
    thumbnail_canvas_.pack("-side", "bottom", "-fill", "both", "-expand", 1);
    thumbnail_scrollbar_ =
        tk::Widget::create(in, "scrollbar", photo_frame_, "-orient", "horizontal", "-command",
                           thumbnail_canvas_.subcommand("xview"));
    thumbnail_scrollbar_.place("-relx", 0.0, "-rely", 0.9, "-relwidth", 1.0, "-relheight", 0.1);
    photo_strip_ = std::make_unique<ThumbnailStrip>(
        thumbnail_canvas_,
        ThumbnailStrip::Geometry{ThumbnailStrip::Direction::LeftToRight, photo_cell_side_,
                                 tk::scaled(2, screen_scale_), 0, screen_scale_},
        [this](const std::shared_ptr<Thumbnail>& t, const PointerEvent& e) {
            start_drag(e, t->image_path());
        },
        [this](const std::shared_ptr<Thumbnail>& t, const PointerEvent& e) { drop(e, t); });
    scroll_bridge(thumbnail_canvas_, "-xscrollcommand", thumbnail_scrollbar_, *photo_strip_);
}

// The scrollbar is captured as a copy of its handle, but the strip by reference, so the strip
// object must not be replaced while its canvas can still scroll or resize.
void PictureChooserApp::scroll_bridge(const tk::Widget& canvas, const char* scroll_option,
                                      const tk::Widget& scrollbar, ThumbnailStrip& strip) {
    // The scrollbar follows the canvas, and the strip makes the photos that came into view.
    auto& scrolled = commands_.emplace_back(
        interp_, tk::procedure([this, scrollbar, &strip](const std::vector<tk::Obj>& args) {
            // Tk appends the visible range as two fractions. With the first quarter in view the
            // words become the scrollbar's path, "set", 0.0 and 0.25.
            std::vector<tk::Obj> words{scrollbar.path(), "set"};
            words.insert(words.end(), args.begin(), args.end());
            interp_.evalv(words);
            strip.view_changed();
        }));
    canvas.configure(scroll_option, scrolled.name());
    // A larger canvas can uncover cells without any scrolling, so a resize has to tell the strip
    // as well.
    auto& resized = commands_.emplace_back(
        interp_, tk::procedure([&strip](const std::vector<tk::Obj>&) { strip.view_changed(); }));
    canvas.bind("<Configure>", resized);
}

// Paired by position with the `actions` in initUI(): a label added, removed or moved here needs
// the same change there.
const std::vector<std::string>& PictureChooserApp::menu_labels() {
    static const std::vector<std::string> labels = {"打开相片", "创建相册", "导出选片结果(.xlsx)",
                                                    "设置"};
    return labels;
}

void PictureChooserApp::initUI() {
    // Tk on X11 drops "-alpha" set before the window is mapped; let it map first.
    interp_.call("update", "idletasks");
    interp_.call("wm", "attributes", ".", "-alpha", settings_.text("alpha"));
    root_.configure("-background", settings_.text("bg_color"));

    menu_ = tk::Widget::create(interp_, "menu", root_, "-tearoff", 0);
    const std::vector<std::function<void()>> actions = {
        [this] { load_all_photo(); },
        [this] { create_album(); },
        [this] { export_from_menu(); },
        [this] { show_set_window(); },
    };
    // Counts the actions and indexes the labels without a bounds check, so there must be at least
    // as many labels as actions.
    for (size_t i = 0; i < actions.size(); ++i) {
        // Each command keeps its own copy of the action, since `actions` is gone when initUI()
        // returns.
        auto& cmd = commands_.emplace_back(
            interp_, tk::procedure([fn = actions[i]](const std::vector<tk::Obj>&) { fn(); }));
        menu_("add", "command", "-label", menu_labels()[i], "-command", cmd.name());
    }
    auto& post =
        commands_.emplace_back(interp_, tk::procedure([this](const std::vector<tk::Obj>& args) {
                                   tk::check_args(args, 2, "rootX rootY");
                                   menu_("post", args[0], args[1]);
                               }));
    // %X and %Y are screen coordinates, which is what a menu's "post" expects. Bound on the root
    // window, the click also arrives from the widgets inside it that keep Tk's default bind tags.
    root_.bind("<Button-3>", post, "%X %Y");
    arrow();
}

// An empty path leaves the window with its default icon. `icon_` is replaced only after Tk has
// read the image and taken it as the icon, so a failure on the way leaves the earlier one in
// place.
void PictureChooserApp::arrow() {
    std::string icon = settings::path(settings_.text("arrow_up"));
    if (icon.empty())
        return;
    auto photo = std::make_unique<tk::Photo>(interp_);
    interp_.call(photo->name(), "read", icon);
    interp_.call("wm", "iconphoto", ".", photo->name());
    icon_ = std::move(photo);
}

// Reads the values from `settings_`, so the record has to be changed before this is called; the
// flags only say which parts of the look to apply again. Size means the fonts of the viewer, the
// album editor and the caption.
void PictureChooserApp::updateUI(bool isUpdateAlpha, bool isUpdatebg, bool isUpdateSize) {
    if (isUpdateAlpha)
        interp_.call("wm", "attributes", ".", "-alpha", settings_.text("alpha"));
    if (isUpdatebg)
        root_.configure("-background", settings_.text("bg_color"));
    if (isUpdateSize) {
        display_convas_->updateFont();
        editable_listbox_->updateFont();
        navigation_->caption().set_font(control_font(settings_));
    }
}

void PictureChooserApp::show_set_window() {
    login_window_ = std::make_unique<SetDialog>(
        *this, [this](bool isUpdateAlpha, bool isUpdatebg, bool isUpdateSize) {
            updateUI(isUpdateAlpha, isUpdatebg, isUpdateSize);
        });
    // The grab keeps mouse clicks from the rest of the application while the dialog is open, so
    // the selection is not changed with the mouse behind it.
    interp_.call("grab", "set", login_window_->widget().path());
}

void PictureChooserApp::on_closing() {
    if (export_->running()) {
        // The export under way is the save: the window closes once it is over, asking nothing.
        export_->close_when_done();
        return;
    }
    // Stays true when the album list has no rows: there is nothing to save, so nothing is asked.
    // With rows, false reaches the journal when the export was not written, or when the user chose
    // Cancel with a photo in some album; Cancel with only empty albums still gives true.
    bool saved_or_given_up = true;
    if (selection_->row_count() > 0) {
        if (tk::dialogs::askokcancel(interp_, quit_title, save_question))
            // Throws when it failed: the window then stays open. A cancelled save dialog or
            // export keeps the journal, so the selection can be had back at the next start.
            saved_or_given_up = generate_xlsx() == ExportOutcome::written;
        else
            // Cancel closes without saving, but a selection with a photo in an album stays in
            // the journal and is offered at the next start.
            saved_or_given_up = !selection_snapshot().has_album_photo();
    }
    close_window(saved_or_given_up);
}

// The order matters: the journal is finished and the window's place is read while the window still
// exists. Destroying the root then fires the `<Destroy>` binding, and on_destroyed() clears
// `alive_`, which makes a second call return at once.
void PictureChooserApp::close_window(bool saved_or_given_up) {
    if (!alive_)
        return; // closed already, by an export that ended meanwhile
    journal_->finish(saved_or_given_up);
    keep_window_place();
    root_.destroy();
}

void PictureChooserApp::keep_window_place() {
    if (!window_place_ || !window_place_->store(settings_))
        return;
    // The window closes all the same: a place not kept is no reason to keep it open.
    tk::try_call("keeping the window's place in the settings file", [&] { save_settings(); });
}

// Called from the `<Destroy>` binding, from mainloop() and from the destructor, whichever comes
// first; `alive_` makes the later calls do nothing.
void PictureChooserApp::on_destroyed() {
    if (!alive_)
        return;
    alive_ = false;
    if (journal_)
        journal_->close(); // the widgets it reads are going
    gui_.shutdown();
}

// The call after the loop is normally a repeat, but it guarantees that the hand-over to this
// thread is shut down before the join, which would otherwise wait for jobs that wait for this
// thread.
void PictureChooserApp::mainloop() {
    interp_.main_loop();
    on_destroyed();
    jobs_.join();
}

// Regrouping comes before follow_shown(), so that the caption is worked out from the new bursts.
// Its result is not needed here, because the caption follows in any case.
void PictureChooserApp::selection_changed() {
    // Whatever the user does first counts as an answer to a restore offer.
    if (journal_)
        journal_->changed();
    // The photos' places changed, and with them the bursts; the shown photo may have changed
    // strips or places.
    regroup_bursts();
    follow_shown();
    show_row_numbers();
}

// True lets the import go on. Without rows nothing is asked or cleared, so new photos join those
// already in the strip. With rows, OK exports and then clears for good, while Cancel clears but
// keeps the selection for undo_clearing().
bool PictureChooserApp::offer_to_save_before_import() {
    if (selection_->row_count() == 0)
        return true;
    if (!tk::dialogs::askokcancel(interp_, quit_title, save_question)) {
        // Cleared all the same, but Control-z brings the selection back.
        clean_all_keeping_selection();
        return true;
    }
    // A failed export throws and ends the import before anything is cleared; a cancelled one
    // ends it as well, and so does a close of the window meanwhile.
    if (generate_xlsx() == ExportOutcome::cancelled || !alive_)
        return false;
    clean_all();
    return true;
}

void PictureChooserApp::load_all_photo() {
    journal_->dismiss_offer();
    import_->start();
}

void PictureChooserApp::open_at_start(const std::string& folder) {
    folder_at_start_ = folder;
    open_folder_at_start_if_due();
}

// Called both when the folder is given and when the journal reports back, so whichever comes last
// starts the import.
void PictureChooserApp::open_folder_at_start_if_due() {
    if (!folder_at_start_ || restore_offered() || !alive_)
        return;
    import_->give_folder(std::move(*folder_at_start_));
    // Moving the string out leaves the optional engaged, so it is emptied explicitly, and before
    // the import starts: a further call then stops at the first test and the folder is opened only
    // once.
    folder_at_start_.reset();
    load_all_photo();
}

SelectionJournal& PictureChooserApp::journal() {
    return *journal_->journal();
}

bool PictureChooserApp::restore_offered() const {
    return journal_->offered();
}

RestoreOffer* PictureChooserApp::restore_offer() {
    return journal_->offer();
}

void PictureChooserApp::answer_restore_offer(bool restore) {
    journal_->answer(restore);
}

void PictureChooserApp::follow_shown() {
    if (navigation_) // not while the window is still being built
        navigation_->follow_shown();
}

void PictureChooserApp::show_end_of_strip(bool last) {
    if (!navigation_->show_end_of_strip(last))
        bell();
}

void PictureChooserApp::show_help() {
    navigation_->show_help(keys_->help_lines());
}

HelpWindow* PictureChooserApp::help_window() {
    return navigation_->help_window();
}

Caption& PictureChooserApp::caption() {
    return navigation_->caption();
}

// Once the window is destroyed there is no "." left to take the focus, so a late call is ignored.
void PictureChooserApp::keys_to_window() {
    if (alive_)
        interp_.call("focus", ".");
}

// Counts are matched to rows by position, with one entry for each row even when its name has no
// album, which counts as 0. Two rows may name the same album and then show the same number: rows
// A, B, A with three photos in A and none in B give 3, 0, 3.
void PictureChooserApp::show_row_numbers() {
    if (!row_numbers_)
        return;
    const int rows = selection_->row_count();
    std::vector<size_t> counts;
    for (int i = 0; i < rows; ++i) {
        const auto* photos = album_data().find(album_listbox_("get", i).str());
        counts.push_back(photos ? photos->size() : 0);
    }
    row_numbers_->update(counts);
}
