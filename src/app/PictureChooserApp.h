// The main window: the Tk root window, its regions and menu, and the classes that do its work.
//
// There is one instance. It owns the interpreter, every widget, and the classes that hold the
// state: PhotoSelection (photo list, albums, moves and undo), Cells (the strips' cells and
// their decoding), Import, JournalBinding, ExportRun, Keys (the key table) and Navigation
// (caption, frame, Home/End, help). It builds them, ties them together and keeps the names
// callers use as forwarders; the viewer, the album editor and the settings dialog see it
// through widgets/MainWindow.h.
#pragma once

#include "app/AlbumData.h"
#include "app/BackgroundJobs.h"
#include "app/Bursts.h"
#include "app/Cells.h"
#include "app/ExportRun.h"
#include "app/Import.h"
#include "app/Keys.h"
#include "app/MoveHistory.h"
#include "app/Navigation.h"
#include "app/PhotoSelection.h"
#include "cache/CellCache.h"
#include "journal/selection.h"
#include "settings/name.h"
#include "tk/gui_thread.h"
#include "tk/interp.h"
#include "tk/widget.h"
#include "widgets/MainWindow.h"
#include "widgets/ThumbnailStrip.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Caption;
class EditableListbox;
class AlbumRowNumbers;
class HelpWindow;
class WindowPlace;
class ComparePanes;
class ImageCanvas;
class JournalBinding;
class Navigation;
class RestoreOffer;
class SelectionJournal;
class SetDialog;

class PictureChooserApp : public MainWindow {
    // Declared first so that they are destroyed last: every widget, command and photo image
    // below goes back to this interpreter when it is destroyed.
    tk::Interp interp_;
    tk::GuiThread gui_;

  public:
    // Builds the whole window (settings first, then the regions, menu and icon). Throws
    // settings::Error for a settings file that cannot be used, tk::Error for Tk failures.
    PictureChooserApp();
    ~PictureChooserApp();
    PictureChooserApp(const PictureChooserApp&) = delete;
    PictureChooserApp& operator=(const PictureChooserApp&) = delete;

    // Runs the event loop until the main window is destroyed, then waits for running imports.
    void mainloop();
    tk::GuiThread& gui() { return gui_; }

    // State and widgets, for the program's entry, tests and benchmarks (read-only here; the
    // operations below change them).
    const AlbumData& album_data() const { return selection_->album_data(); }
    const std::vector<std::shared_ptr<Thumbnail>>& album_frame_labels() const {
        return cells_->album_frame_labels();
    }
    const std::vector<std::shared_ptr<Thumbnail>>& photo_frame_labels() const {
        return cells_->photo_frame_labels();
    }
    const std::string& folder_path() const { return selection_->folder_path(); }
    // The settings dialog while it exists, else nullptr.
    SetDialog* login_window() const { return login_window_.get(); }
    // Holds at most "image_path": the photo whose thumbnail was pressed last.
    const std::map<std::string, std::string>& _drag_data() const { return _drag_data_; }
    const tk::Widget& album_frame() const { return album_frame_; }
    const tk::Widget& album_listbox() const { return album_listbox_; }
    const AlbumRowNumbers& row_numbers() const { return *row_numbers_; }
    const tk::Widget& listbox_scrollbar() const { return listbox_scrollbar_; }
    const tk::Widget& thumbnail_cur_canvas() const { return thumbnail_cur_canvas_; }
    const tk::Widget& thumbnail_current_scrollbar() const { return thumbnail_current_scrollbar_; }
    ThumbnailStrip& album_strip() const { return *album_strip_; }
    EditableListbox& editable_listbox() const { return *editable_listbox_; }
    ImageCanvas& display_convas() const { return *display_convas_; }
    const tk::Widget& photo_frame() const { return photo_frame_; }
    const tk::Widget& thumbnail_canvas() const { return thumbnail_canvas_; }
    const tk::Widget& thumbnail_scrollbar() const { return thumbnail_scrollbar_; }
    ThumbnailStrip& photo_strip() const { return *photo_strip_; }

    // Shell.
    void load_settings(const std::string& f);
    void initUI();
    void arrow();
    // Applies the record's look again; the settings dialog's OK calls it (show_set_window hands
    // it to the dialog).
    void updateUI(bool isUpdateAlpha, bool isUpdatebg, bool isUpdateSize);
    void show_set_window();
    void on_closing();
    // The context menu's labels, in menu order.
    static const std::vector<std::string>& menu_labels();

    // Photo import and photo strip (Import, Cells).
    void load_all_photo();
    // The folder named on the command line: imported as load_all_photo does, without asking
    // for it; while the selection of an earlier run is offered back, once that is answered.
    void open_at_start(const std::string& folder);
    void load_all_thumbnails(ImportTurns::Turn turn) { import_->run(turn); }
    // Before an import into a window with albums: empties both strips, the album list and the
    // albums themselves, the photo list, the name entry and the viewer.
    void clean_all();
    // clean_all for an import whose question was answered Cancel: the selection is kept, on
    // disk as selection.json.old and in memory for undo_clearing().
    void clean_all_keeping_selection();
    // Control-z right after such a clearing (no move made since): the albums with their photos
    // and rows and the photo strip's photos come back before what was imported since. False
    // when there is no clearing to take back.
    bool undo_clearing();
    // Appends a photo-strip thumbnail, or puts it at `index` (counted in the strip). Without
    // pixels held for the photo its cell shows a placeholder until a decoder off the GUI thread
    // has its thumbnail.
    void add_thumbnail(const std::string& image_path, size_t index = at_end) {
        cells_->add_photo(image_path, index);
    }
    // Waits for every import thread started so far. Only once the main window is gone: a running
    // import waits for the GUI thread.
    void join_imports() { jobs_.join(); }
    // Runs the event loop until every import started so far has ended (for callers on the GUI
    // thread that need an import's result, such as tests and benchmarks).
    void join_imports_while_pumping() { jobs_.join_while_pumping(); }

    // Albums (PhotoSelection).
    void create_album();
    void load_album_thumbnails();
    // Appends an album-strip thumbnail, or puts it at `index` (counted in the strip).
    void add_thumbnail_to_frame(const std::string& image_path, size_t index = at_end) {
        cells_->add_album(image_path, index);
    }
    // The album editor's "Rename": the selected album takes `new_name` (the entry's text).
    // After Rename and Delete the keys go back to the window.
    void rename_album(const std::string& new_name);
    // The album editor's "Delete": the selected album, or without a selection the one named
    // `entry_text`, gives its photos back to the photo strip and leaves the list.
    void delete_album(const std::string& entry_text);
    bool typing_album_name(const std::string& focus) const;
    // The album name entry's ring while it has the keys, a colour no other control uses, and
    // the caption meanwhile.
    static constexpr const char* typing_ring_colour = "#8a2be2";
    static constexpr const char* typing_caption = Navigation::typing_caption;

    // Drag and drop.
    void start_drag(const PointerEvent& event, const std::string& image_path);
    void drop(const PointerEvent& event, const std::shared_ptr<Thumbnail>& thumbnail_label);
    void start_drag_album(const PointerEvent& event, const std::string& image_path);
    void drop_album(const PointerEvent& event, const std::shared_ptr<Thumbnail>& thumbnail_label);

    // The selection changed (photos imported, an album made, renamed or deleted, a photo moved
    // between the strips): every such change calls this once it is made, and the journal
    // follows within half a second. Also takes an unanswered restore offer as declined.
    void selection_changed();
    // The state the journal records, copied now (GUI thread).
    journal::Selection selection_snapshot() const { return selection_->snapshot(); }
    // The journal (JournalBinding); see there for the offer of an earlier run's selection.
    SelectionJournal& journal();
    bool restore_offered() const;
    RestoreOffer* restore_offer();
    void answer_restore_offer(bool restore);

    // Keyboard culling. Puts the photo shown in the viewer into the album of row `k` (from 1),
    // as a drop from the photo strip would, and shows the photo that followed it; rings the
    // bell and changes nothing when there is no such row or the photo is not in the strip.
    void put_shown_into_album(int k);
    // Takes back the newest move between the photo strip and an album, to the photo's old
    // places on both sides, and shows the photo; rings the bell when there is nothing to undo
    // or its album has been deleted or renamed since.
    void undo_move();
    // c: compare the photo shown with the next one; again (or Escape), back to one photo, the
    // keeper shown as a fresh load shows it.
    void toggle_compare();
    void leave_compare();
    // Ends compare when the viewer underneath was given another photo to show.
    void compare_yields_to_shown();
    // A number key in compare: the photo of the pane that has the keys into album row k.
    void put_compared_into_album(int k);
    ComparePanes* compare_panes() const { return compare_.get(); }
    void redo_move();
    // The moves that undo_move() can take back, newest last.
    const MoveHistory& moves() const { return selection_->moves(); }

    // Where the user is (Navigation): the caption and the frame follow the photo shown; Home
    // and End (the bell when the strip is empty); ? and F1 show the key help.
    void follow_shown();
    // Gives the keys back to the main window, where they cull.
    void keys_to_window();
    // The numbers beside the album rows follow the rows and their albums.
    void show_row_numbers();
    void show_end_of_strip(bool last);
    void show_help();
    HelpWindow* help_window();
    // Down and Up: the first photo of the next burst of the photo strip after the photo shown,
    // or of the burst shown (when another of its frames is shown) or the previous one; one
    // photo on when there is no burst that way.
    void show_burst(bool down);
    // The photo strip's bursts as they were grouped last.
    const Bursts& bursts() const { return bursts_; }
    Caption& caption();
    // The key table the main window's keys and the key help are made from.
    const Keys& keys() const { return *keys_; }

    // Export (ExportRun).
    using ExportOutcome = ExportRun::Outcome;
    ExportOutcome generate_xlsx() { return export_->generate_xlsx(); }
    void export_from_menu() { export_->export_from_menu(); }

    // The raw file of `photo` (a path in all_photoes or in an album): the raw file that came
    // with its JPEG as one photo, the photo itself when it is a raw file alone, else empty.
    std::string raw_file(const std::string& photo) const { return selection_->raw_file(photo); }
    using RawFiles = PhotoSelection::RawFiles;

    // Decoding threads of an import and of its refining pass; 0 means imaging::decoding_threads().
    unsigned import_threads() const { return import_->threads(); }
    void set_import_threads(unsigned n) { import_->set_threads(n); }

    // Thumbnail sides of the two strips on a screen of 96 dpi.
    static constexpr int photo_thumb_side = Cells::photo_side;
    static constexpr int album_thumb_side = Cells::album_side;
    // The screen's scale as read at start (1 below tk::least_screen_scale), and the sides of
    // the two strips' cells at that scale.
    double screen_scale() const { return screen_scale_; }
    int photo_cell_side() const { return photo_cell_side_; }
    int album_cell_side() const { return album_cell_side_; }
    static constexpr size_t at_end = Cells::at_end;
    // The cell of a photo that cannot be shown, or without the cross a placeholder (Cells).
    static ThumbnailStrip::Pixels cannot_show_pixels(int side, bool crossed = true) {
        return Cells::cannot_show(side, crossed);
    }

  private:
    friend struct TestAccess; // tests/support/test_access.h

    // The main window's keys, one row each (keys.cpp).
    std::vector<KeyRow> key_table();
    // One builder per region of the window, in the order the regions are made.
    void build_widgets();
    void build_album_region(); // album strip, album list and the album name editor
    void build_viewer();
    void build_photo_region();
    // The classes that do the window's work, once its widgets exist.
    void build_parts();
    // Ties a strip's canvas to its scrollbar both ways and tells the strip of every scroll and
    // resize, so that it makes the photos that come into view.
    void scroll_bridge(const tk::Widget& canvas, const char* scroll_option,
                       const tk::Widget& scrollbar, ThumbnailStrip& strip);
    void on_destroyed();
    // load_album_thumbnails without following the shown photo.
    void fill_album_strip();
    // Import's question before it clears a window with albums (GUI thread): save, or clear
    // keeping the selection for undo; false when the import ends here.
    bool offer_to_save_before_import();
    // Ends the journal and destroys the main window, unless it is gone already.
    void close_window(bool saved_or_given_up);
    // Keeps the window's size and place in the settings file when they changed.
    void keep_window_place();
    // Opens the command line's folder once no restore offer waits for an answer.
    void open_folder_at_start_if_due();
    // Groups the photo strip into bursts again and redraws their bands and marks when they
    // changed; true then (the caption may have to follow).
    bool regroup_bursts();
    // The pressed photo when the release is over the viewer itself, else nothing.
    std::optional<std::string> dropped_photo(const PointerEvent& event);
    void begin_drag(const tk::Widget& strip, const std::string& image_path);
    // The release of a drag from `strip`: over the viewer with an album selected, `move` takes
    // the pressed photo across (drop and drop_album differ only in that step).
    void
    end_drag(const tk::Widget& strip, const PointerEvent& event,
             const std::function<void(const std::string& album, const std::string& photo)>& move);
    // Shows the drag cue on the strip a drag started from, or takes it away.
    void drag_cue(const tk::Widget& strip, bool on);
    void bell();

    // all_photoes, settingsfile, settings, settings0, root and alive: see MainWindow.
    double screen_scale_ = 1;
    int photo_cell_side_ = photo_thumb_side;
    int album_cell_side_ = album_thumb_side;
    // Exact cells of earlier runs (null when turned off); before the jobs that use it.
    std::shared_ptr<cache::CellCache> cell_cache_;
    BackgroundJobs jobs_{gui_};
    std::optional<std::string> folder_at_start_; // waits for the restore offer's answer
    std::unique_ptr<SetDialog> login_window_;
    std::map<std::string, std::string> _drag_data_;

    // Widgets, in the order they are created.
    tk::Widget album_frame_;
    tk::Widget album_listbox_;
    tk::Widget listbox_scrollbar_;
    tk::Widget thumbnail_cur_canvas_;
    tk::Widget thumbnail_current_scrollbar_;
    std::unique_ptr<ThumbnailStrip> album_strip_; // draws on thumbnail_cur_canvas_
    std::unique_ptr<EditableListbox> editable_listbox_;
    std::unique_ptr<ImageCanvas> display_convas_;
    // Two photos side by side over the viewer while compare is on; the viewer's photo shown
    // when it began, which the viewer keeps beneath it.
    std::unique_ptr<ComparePanes> compare_;
    std::string compared_over_;
    tk::Widget photo_frame_;
    tk::Widget thumbnail_canvas_;
    tk::Widget thumbnail_scrollbar_;
    std::unique_ptr<ThumbnailStrip> photo_strip_; // draws on thumbnail_canvas_
    std::vector<tk::Command> commands_;
    tk::Widget menu_;
    std::unique_ptr<tk::Photo> icon_;
    std::unique_ptr<AlbumRowNumbers> row_numbers_; // key and photo count beside each album row
    std::unique_ptr<WindowPlace> window_place_;    // the window's size and place across runs
    Bursts bursts_;

    // The classes that do the work, in the order they are made.
    std::unique_ptr<Cells> cells_;
    std::unique_ptr<PhotoSelection> selection_;
    std::unique_ptr<Import> import_;
    std::unique_ptr<JournalBinding> journal_;
    std::unique_ptr<ExportRun> export_;
    std::unique_ptr<Navigation> navigation_;
    std::unique_ptr<Keys> keys_;
};
