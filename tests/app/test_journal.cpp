// The selection journal as the window keeps it: written after every change, removed by a normal
// close, offered back at the next start, and whole whatever moment the process is killed at.
#include "app_fixture.h"
#include "support/test_access.h"

#include "imaging/decode.h"
#include "imaging/thumbnail_pool.h"
#include "journal/SelectionJournal.h"
#include "journal/selection.h"
#include "widgets/EditableListbox.h"
#include "widgets/ImageCanvas.h"
#include "widgets/RestoreOffer.h"

#include <csignal>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using journal::Selection;
using testing_support::read_file;
using testing_support::run_python;
using testing_support::write_file;

namespace {

// The settings path may be relative or absolute. A bare file name has no folder part, so the
// expected journal path is made absolute from the current directory; an absolute path only has its
// last component replaced.
TEST(JournalPlace, BesideTheSettingsFileWhereverItWasFound) {
    EXPECT_EQ(SelectionJournal::path_for("settings.json"),
              (fs::current_path() / "selection.json").string());
    EXPECT_EQ(SelectionJournal::path_for("/opt/picture-chooser/settings.json"),
              "/opt/picture-chooser/selection.json");
}

TEST(RestoreOfferPosition, BesideTheMainWindowAndNeverOverIt) {
    // The main window is given as left, top, width and height, the expected value as the offer's
    // left and top. The places are tried in the order right, below, left, above, and each is taken
    // only if the whole offer fits on the screen there.
    struct Case {
        const char* what;
        ScreenRect main;
        std::pair<int, int> expected;
    };
    // An offer of 300 x 100 on a screen of 1600 x 1200, 8 pixels from the main window.
    const Case cases[] = {
        {"room on the right", {100, 50, 800, 600}, {908, 50}},
        {"right, kept on the screen vertically", {100, 1150, 800, 40}, {908, 1100}},
        {"no room on the right: below", {700, 50, 800, 600}, {700, 658}},
        {"below, kept on the screen horizontally", {1400, 50, 190, 600}, {1300, 658}},
        {"neither right nor below: left", {400, 300, 1195, 895}, {92, 300}},
        {"only above", {0, 400, 1600, 795}, {0, 292}},
        {"a window filling the screen: the corner", {0, 0, 1600, 1200}, {1300, 1100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(offer_position(c.main, 300, 100, 1600, 1200, 8), c.expected);
    }
}

// The helpers call the same entry points that the user's actions reach. A dialog is answered
// before the call that opens it, and paths are compared as plain strings, so p() and pics() must
// spell them exactly as the import does.
class JournalTest : public AppTest {
  protected:
    std::string journal_file() { return (dir->path() / "selection.json").string(); }
    // Where the tests look for a journal that has been put aside: the same name with ".old" added,
    // so a rename within the folder is enough.
    std::string old_file() { return journal_file() + ".old"; }
    std::string pics() { return (dir->path() / "pics").string(); }
    std::string p(int i) { return pics() + "/p" + std::to_string(i) + ".jpg"; }

    // Photos p1.jpg .. pN.jpg in pics/, imported.
    void import_photos(int n) {
        // The colour depends on the number, so no two photos of one import have the same picture.
        for (int i = 1; i <= n; ++i)
            write_photo("pics/p" + std::to_string(i) + ".jpg", 24, 18,
                        cv::Scalar(10 * i, 100, 200 - 10 * i));
        import_folder(pics());
    }
    // Imports finish with the help of the event loop, so joining has to pump events as it waits.
    // Once this returns, the lists and the strip can be checked without a further wait.
    void import_folder(const std::string& folder) {
        answer_directory(folder);
        app->load_all_photo();
        app->join_imports_while_pumping();
    }
    void create(const std::string& name) {
        answer_string(name);
        app->create_album();
    }
    // Setting a listbox selection from code sends no selection event in Tk, so the album's
    // thumbnails are loaded by an explicit call. The clear comes first because "selection set"
    // adds to the rows already selected.
    void select(int row) {
        app->album_listbox()("selection", "clear", 0, "end");
        app->album_listbox()("selection", "set", row);
        app->load_album_thumbnails();
    }
    // Only the screen coordinates are filled in: half the width and a third of the height into the
    // viewer. On a viewer of 600 x 300 at 100,50 that is the point 400,150.
    PointerEvent over_viewer() {
        auto& v = app->display_convas().widget();
        return {0, 0, v.winfo("rootx") + v.winfo("width") / 2,
                v.winfo("rooty") + v.winfo("height") / 3};
    }
    // Drags the photo-strip thumbnail showing `path` onto the viewer (into the selected album).
    void into_album(const std::string& path) {
        for (auto& t : app->photo_strip().shown())
            if (t->image_path() == path) {
                // The loop variable refers to an entry of the strip, which the drop changes. The
                // copy keeps the thumbnail alive through the drop, and the return right after it
                // keeps the loop from going on through a changed list.
                auto keep = t;
                app->start_drag({}, path);
                app->drop(over_viewer(), keep);
                return;
            }
        // FAIL leaves this helper only. The calling test carries on, so a missing photo is
        // reported here first and the checks that follow may fail as well.
        FAIL() << "not in the photo strip: " << path;
    }
    // The album has to be the selected one, since the index counts the cells its strip shows now.
    // An index past the end throws from at() before any drag is begun.
    void out_of_album(size_t index) {
        auto t = app->album_strip().shown().at(index);
        app->start_drag_album({}, t->image_path());
        app->drop_album(over_viewer(), t);
    }
    // The journal as it is on disk once what is waiting has been written.
    Selection on_disk() {
        // The journal follows a change with a delay, so without the flush this could read the
        // state before the last change, or find no file at all.
        app->journal().flush();
        return journal::decode(read_file(journal_file()));
    }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        // The listbox gives its rows as one Tcl list. Splitting it by Tcl's own rules keeps a name
        // with spaces in one piece.
        for (auto& r : tk::to_list(in(), app->album_listbox()("get", 0, "end")))
            out.push_back(r.str());
        return out;
    }
    std::vector<std::string> strip(ThumbnailStrip& s) {
        std::vector<std::string> out;
        for (auto& t : s.shown())
            out.push_back(t->image_path());
        return out;
    }
    // A journal of two albums over photos on disk (and one that is gone), then the next start.
    Selection start_with_journal() {
        // Photos already there are left as they are, so a test can call this once per case without
        // making them again.
        for (int i = 1; i <= 4; ++i)
            if (!fs::exists(p(i)))
                write_photo("pics/p" + std::to_string(i) + ".jpg", 24, 18);
        Selection s;
        s.folder_path = pics();
        // Not in name order on purpose of the checks: a restore that sorted the strip, giving p1
        // before p3, would be noticed.
        s.all_photoes = {p(3), p(1)};
        s.album_rows = {"家人", "B"};
        s.album_data = {{"家人", {p(2), pics() + "/gone.jpg"}}, {"B", {p(4)}}};
        write_file(journal_file(), journal::encode(s));
        // The file has to be in place before the restart, because the offer is made from what the
        // new window finds. The offer comes a little later, out of the event loop, hence the wait.
        restart();
        EXPECT_TRUE(wait_for([&] { return app->restore_offer() != nullptr; }, 5));
        return s;
    }
    // The offer object can outlive its window, so a pointer that is not null does not yet mean
    // that the offer still stands on the screen.
    bool offer_shown() { return app->restore_offer() && app->restore_offer()->is_open(); }
    // Whether cell `i` of `s` shows the mark of a photo that cannot be shown.
    bool shows_mark(ThumbnailStrip& s, size_t i) {
        // The two strips use different thumbnail sides, and the mark is made for one side. The
        // strip is recognised by its address, so `s` must be one of the application's own two.
        const int side = &s == &app->album_strip() ? PictureChooserApp::album_thumb_side
                                                   : PictureChooserApp::photo_thumb_side;
        // This compares pointers, not pixel values: it holds when the cell carries the very image
        // that cannot_show_pixels hands out for this side.
        return s.shown().at(i)->pixels() == PictureChooserApp::cannot_show_pixels(side);
    }
    std::vector<Asked> messages() {
        std::vector<Asked> out;
        for (auto& a : asked())
            if (a.command == "tk_messageBox")
                out.push_back(a);
        return out;
    }
    // A key on the offer, as the user types it once the window manager has given it the focus.
    void key_on_offer(const char* keysym) {
        // The offer must exist, so callers wait for it first. Tk delivers key events to the widget
        // with the focus; it is forced here, as no window manager may be there to give it, and the
        // update lets the binding run before the helper returns.
        const std::string button = app->restore_offer()->restore_button().path();
        in().call("focus", "-force", button);
        in().call("event", "generate", button, "<KeyPress>", "-keysym", keysym);
        in().update();
    }
};

TEST_F(JournalTest, EveryKindOfChangeReachesTheJournal) {
    // Longer than the journal takes to follow a change: nothing changed, so nothing comes.
    pump(700);
    EXPECT_FALSE(fs::exists(journal_file())) << "written although nothing changed";

    struct Step {
        const char* what;
        std::function<void()> act;
    };
    // The steps build on each other and cannot be reordered. A new album becomes the selected one,
    // so the first drop lands in B without a select; later steps choose by row, where 0 is A and 1
    // is B.
    const std::vector<Step> steps = {{"import", [&] { import_photos(3); }},
                                     {"create A", [&] { create("A"); }},
                                     {"create B", [&] { create("B"); }},
                                     {"drop into B", [&] { into_album(p(1)); }},
                                     {"drop into A",
                                      [&] {
                                          select(0);
                                          into_album(p(2));
                                      }},
                                     {"drop back out of A", [&] { out_of_album(0); }},
                                     {"rename B to C",
                                      [&] {
                                          select(1);
                                          // The entry is emptied first because an insert at 0 puts
                                          // the text in front of what is there: with "B" left in
                                          // it the new name would be "CB".
                                          app->editable_listbox().nameEntry("delete", 0, "end");
                                          app->editable_listbox().nameEntry("insert", 0, "C");
                                          app->editable_listbox().rename_item();
                                      }},
                                     {"delete C",
                                      [&] {
                                          select(1);
                                          app->editable_listbox().delete_item();
                                      }},
                                     {"import again, which empties the window", [&] {
                                          // The answer false stands for Cancel. It is given before
                                          // the import starts, since the question would come up
                                          // inside the import call.
                                          answer_okcancel(false);
                                          import_folder(pics());
                                      }}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The count is taken before the step so that the second check can tell a real write from a
        // file that was already right. on_disk() flushes, so it has to run before the new count is
        // read.
        const auto before = app->journal().written();
        step.act();
        EXPECT_EQ(on_disk(), app->selection_snapshot());
        EXPECT_GT(app->journal().written(), before);
    }
    // The last import replaced everything: the folder is set again, while neither A nor C has left
    // a row behind.
    const Selection last = on_disk();
    EXPECT_EQ(last.folder_path, pics());
    EXPECT_EQ(last.album_rows, std::vector<std::string>{});

    // A click that only shows a photo changes nothing, so nothing is written.
    const auto written = app->journal().written();
    app->start_drag({}, p(1));
    app->drop({}, app->photo_strip().shown().at(0));
    pump(700); // as long as the journal takes to follow a change
    EXPECT_EQ(app->journal().written(), written);
}

TEST_F(JournalTest, ABurstOfDropsIsWrittenAtMostTwiceASecond) {
    import_photos(12);
    create("A");
    // The import and the new album are changes too. They are written out here so that the count
    // below covers the drops alone.
    app->journal().flush();
    const auto before = app->journal().written();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= 12; ++i) {
        into_album(p(i));
        pump(60); // the drops of a quick user, spread over the burst
    }
    // The time really taken is measured, so a slow machine, where the burst lasts longer, is
    // allowed more writes in proportion.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Read before on_disk() below, whose flush may add a write of its own that does not belong to
    // the burst.
    const auto writes = app->journal().written() - before;
    EXPECT_GE(writes, 1u);
    // Twelve pauses of 60 ms make at least 0.72 s. With just that, 0.72 * 2 = 1.44 is cut to 1,
    // and the one added for the write at the start of the burst gives a limit of 2, far from one
    // write per drop.
    EXPECT_LE(writes, static_cast<unsigned long>(seconds * 2) + 1) << seconds << " s";
    EXPECT_EQ(on_disk().album_data.at(0).photos.size(), 12u);
}

TEST_F(JournalTest, ANormalCloseKeepsTheJournalOfEveryChoiceThatWasNotSaved) {
    struct Case {
        const char* what;
        bool album;
        bool photo_in_album;
        // No value means that no question is expected and none is answered. False is Cancel and
        // true is OK.
        std::optional<bool> ok;
        bool save;
        bool kept;
    };
    // The table amounts to one rule: the journal stays exactly when an album holds a photo and no
    // workbook was saved. Photos in the strip alone, or an album with nothing in it, are not worth
    // an offer at the next start.
    const Case cases[] = {
        {"no albums", false, false, std::nullopt, false, false},
        {"Cancel: closed without saving, kept", true, true, false, false, true},
        {"Cancel with nothing in the album", true, false, false, false, false},
        {"OK and a saved workbook", true, true, true, true, false},
        {"OK, then the save dialog cancelled", true, true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // A case that keeps its journal leaves it for the next one. It is removed here so that the
        // check after the close speaks of this case only.
        fs::remove(journal_file());
        import_photos(2);
        if (c.album)
            create("A");
        if (c.photo_in_album)
            into_album(p(1));
        if (c.ok)
            answer_okcancel(*c.ok);
        // With no path given the save dialog counts as cancelled, which is how the last case gets
        // OK without a workbook.
        if (c.save)
            answer_save((dir->path() / "out.xlsx").string());
        // Closed at once: the last drop has not been written yet.
        app->on_closing();
        EXPECT_FALSE(app->alive());
        EXPECT_EQ(fs::exists(journal_file()), c.kept);
        if (c.kept) {
            // Nothing in this test flushes after the drop, so finding p1 in the file shows that
            // the close itself writes what was still waiting.
            Selection s = journal::decode(read_file(journal_file()));
            EXPECT_EQ(s.album_data.at(0).photos, std::vector<std::string>{p(1)});
        }
        EXPECT_EQ(fs::exists(dir->path() / "out.xlsx"), c.save);
        fs::remove(dir->path() / "out.xlsx");
    }
}

TEST_F(JournalTest, CancelOnClosingOffersTheSelectionAtTheNextStart) {
    import_photos(4);
    create("A");
    into_album(p(1));
    into_album(p(3));
    create("B");
    into_album(p(2));
    // Taken before the close, as the window cannot be asked afterwards. By now p1 and p3 are in A
    // and p2 is in B, which leaves p4 alone in the strip.
    const Selection before = app->selection_snapshot();
    answer_okcancel(false);
    app->on_closing();
    ASSERT_FALSE(app->alive());

    restart();
    // An assertion rather than an expectation, because the key press below goes through the
    // offer's pointer.
    ASSERT_TRUE(wait_for([&] { return app->restore_offer() != nullptr; }, 5));
    key_on_offer("Return");
    app->join_imports_while_pumping();
    EXPECT_EQ(app->selection_snapshot(), before);
    EXPECT_EQ(strip(app->photo_strip()), before.all_photoes);
}

TEST_F(JournalTest, CancelBeforeAnImportClearsAndControlZBringsEverythingBack) {
    import_photos(5);
    create("A");
    into_album(p(2));
    into_album(p(4));
    create("B");
    into_album(p(1));
    // The list now reads A, B, A, while the album data still holds A once. Rows and albums are
    // therefore compared separately further down: the rows have to come back with the repeat, the
    // names without it.
    create("A"); // a second row of the same album
    const Selection before = app->selection_snapshot();
    const std::string before_xlsx = (dir->path() / "before.xlsx").string();
    // This workbook is the measure for the one exported after the undo, so it has to be written
    // before the import clears the window.
    answer_save(before_xlsx);
    app->generate_xlsx();

    const std::string later = (dir->path() / "later").string();
    write_photo("later/n1.jpg", 20, 16);
    write_photo("later/n2.jpg", 20, 16);
    answer_okcancel(false);
    import_folder(later);
    // Cleared as the question's Cancel always did, the selection kept aside.
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(app->album_data().empty());
    EXPECT_EQ(app->all_photoes(), (std::vector<std::string>{later + "/n1.jpg", later + "/n2.jpg"}));
    // The cleared selection goes to the old file and not the journal, because the journal has to
    // follow what the window shows from now on.
    ASSERT_TRUE(fs::exists(old_file()));
    EXPECT_EQ(journal::decode(read_file(old_file())), before);

    // Control-z on the viewer, as the user types it.
    const std::string canvas = app->display_convas().widget().path();
    in().call("focus", "-force", canvas);
    in().update();
    in().call("event", "generate", canvas, "<Control-Key-z>");
    in().update();

    EXPECT_EQ(rows(), before.album_rows);
    EXPECT_EQ(app->album_data().names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(*app->album_data().find("A"), (std::vector<std::string>{p(2), p(4)}));
    EXPECT_EQ(*app->album_data().find("B"), std::vector<std::string>{p(1)});
    // What comes back stands before what was imported since. The albums had taken p1, p2 and p4,
    // so the strip should read p3, p5, n1, n2.
    std::vector<std::string> strip_now = before.all_photoes;
    strip_now.push_back(later + "/n1.jpg");
    strip_now.push_back(later + "/n2.jpg");
    EXPECT_EQ(app->all_photoes(), strip_now);
    EXPECT_EQ(strip(app->photo_strip()), strip_now);
    select(0);
    EXPECT_EQ(strip(app->album_strip()), (std::vector<std::string>{p(2), p(4)}));
    EXPECT_EQ(on_disk().album_data, before.album_data);

    // The same rows as before the question.
    const std::string after_xlsx = (dir->path() / "after.xlsx").string();
    answer_save(after_xlsx);
    app->generate_xlsx();
    // Only the second and third columns are printed, which carry the texts. Two workbooks with the
    // same rows in the same order then give the same output, whatever else differs in the files.
    const std::string rows_of = "import openpyxl, sys\n"
                                "ws = openpyxl.load_workbook(sys.argv[1])['Sheet']\n"
                                "for row in ws.iter_rows(values_only=True):\n"
                                "    print(row[1:3])\n";
    const auto a = run_python(rows_of, {before_xlsx});
    const auto b = run_python(rows_of, {after_xlsx});
    ASSERT_EQ(a.status, 0) << a.output;
    EXPECT_EQ(b.output, a.output);

    // Taken back once: a second Control-z has nothing more to undo.
    in().call("event", "generate", canvas, "<Control-Key-z>");
    in().update();
    EXPECT_EQ(app->all_photoes(), strip_now);
}

TEST_F(JournalTest, PhotosBackFromAnAlbumOrAClearingGetTheirCellsAtOnceAndPicturesOffTheGuiThread) {
    constexpr int n = 60;
    std::vector<std::string> photos;
    for (int i = 1; i <= n; ++i) {
        // The colours differ from photo to photo, so a thumbnail that arrived in the wrong cell
        // would fail the pixel comparison at the end.
        write_photo("pics/p" + std::to_string(i) + ".jpg", 24, 18, cv::Scalar(4 * i, 90, 250 - i));
        photos.push_back(p(i));
    }
    write_photo("pics/kept.jpg", 24, 18);
    // Albums whose photos the window holds no pixels of, as after a restore.
    TestAccess::album_data(*app).set("A", photos);
    TestAccess::album_data(*app).set("B", {pics() + "/kept.jpg"});
    app->album_listbox()("insert", "end", "A");
    app->album_listbox()("insert", "end", "B");
    select(0);
    const auto blank =
        PictureChooserApp::cannot_show_pixels(PictureChooserApp::photo_thumb_side, false);
    // Counts the cells still showing the blank picture. Here the pixel values are compared, not
    // the pointers, and each match adds one.
    const auto placeholders = [&] {
        size_t k = 0;
        for (const auto& t : app->photo_strip().shown())
            k += *t->pixels() == *blank;
        return k;
    };

    // Delete: every cell at once, in order, none decoded on the GUI thread yet.
    app->editable_listbox().delete_item();
    // No events are pumped between the delete and these checks, so a picture decoded on another
    // thread has had no chance to reach its cell.
    EXPECT_EQ(strip(app->photo_strip()), photos);
    EXPECT_EQ(placeholders(), size_t(n));
    // Cleared before an import and taken back before any picture came: the same again.
    app->clean_all_keeping_selection();
    EXPECT_TRUE(app->photo_strip().shown().empty());
    ASSERT_TRUE(app->undo_clearing());
    EXPECT_EQ(strip(app->photo_strip()), photos);
    EXPECT_EQ(placeholders(), size_t(n));

    // The pictures follow, each the photo's own thumbnail.
    ASSERT_TRUE(wait_for([&] { return placeholders() == 0; }, 20));
    const auto& cells = app->photo_strip().shown();
    // Checked with an assertion because the loop below indexes the cells up to n.
    ASSERT_EQ(cells.size(), size_t(n));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(photos[i]);
        // The expected thumbnail is decoded here by the same function at the same side. A maximum
        // norm of 0 means that no channel of any pixel differs.
        const cv::Mat want =
            imaging::decode_thumbnail(photos[i], PictureChooserApp::photo_thumb_side);
        EXPECT_EQ(cv::norm(imaging::expand(*cells[i]->pixels()), want, cv::NORM_INF), 0);
    }
}

TEST_F(JournalTest, ClearingIsUndoneOnlyOnceTheMovesSinceAreUndoneAndNotAfterAnOkClear) {
    import_photos(3);
    create("A");
    into_album(p(1));
    const std::string later = (dir->path() / "later").string();
    write_photo("later/n1.jpg", 20, 16);
    answer_okcancel(false);
    import_folder(later);
    create("C");
    into_album(later + "/n1.jpg");

    // Undo works backwards through one history that holds both moves and clearings. A is still
    // missing after the first step, which shows that the clearing is not skipped ahead to.
    app->undo_move(); // the drop into C first
    EXPECT_EQ(*app->album_data().find("C"), std::vector<std::string>{});
    EXPECT_FALSE(app->album_data().contains("A"));
    app->undo_move(); // then the clearing, before what came since
    EXPECT_EQ(rows(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(*app->album_data().find("A"), std::vector<std::string>{p(1)});
    // The photo n1 is here because the first undo took it out of C; p1 is not, as it is back in A.
    EXPECT_EQ(app->all_photoes(), (std::vector<std::string>{p(2), p(3), later + "/n1.jpg"}));

    // OK, a saved workbook and the clearing that follows: nothing to bring back.
    answer_okcancel(true);
    answer_save((dir->path() / "saved.xlsx").string());
    import_folder(later);
    app->undo_move();
    EXPECT_TRUE(app->album_data().empty());
    EXPECT_TRUE(rows().empty());
}

TEST_F(JournalTest, TheOfferStandsBesideTheWindowAndLeavesTheWindowWorking) {
    start_with_journal();
    auto& offer = *app->restore_offer();
    const std::string top = offer.widget().path();
    EXPECT_EQ(in().call("wm", "title", top).str(), "恢复选片");
    EXPECT_EQ(offer.restore_button().cget("-text"), "恢复");
    EXPECT_EQ(offer.discard_button().cget("-text"), "放弃");
    bool text_found = false;
    for (auto& child : tk::to_list(in(), in().call("winfo", "children", top)))
        if (in().call("winfo", "class", child).str() == "Label")
            text_found =
                in().call(child, "cget", "-text").str() == "上次的选片没有保存。是否恢复？";
    EXPECT_TRUE(text_found);
    // This asks which widget would get the focus whenever the offer's window is given it, so the
    // check holds even if no window manager has focused it yet.
    EXPECT_EQ(in().call("focus", "-lastfor", top).str(), offer.restore_button().path());
    // An empty answer means that no window holds a grab. With one, clicks on the main window would
    // not reach it while the offer stands.
    EXPECT_EQ(in().call("grab", "current").str(), "");

    // Beside the main window, never over it.
    auto q = [&](const char* what, const std::string& w) {
        return tk::to_int(in(), in().call("winfo", what, w));
    };
    // Tk reports a width and height of 1 for a window that has not been laid out, so the positions
    // are read only once the offer is on the screen.
    ASSERT_TRUE(wait_for([&] { return q("viewable", top) == 1; }, 5));
    const int mx = q("rootx", "."), my = q("rooty", "."), mw = q("width", "."),
              mh = q("height", ".");
    const int ox = q("rootx", top), oy = q("rooty", top), ow = q("width", top),
              oh = q("height", top);
    // Two rectangles are apart when one lies wholly past an edge of the other, and one of the four
    // sides is enough. With the main window from 100 to 900 and the offer starting at 908, the
    // first comparison already settles it.
    const bool apart = ox >= mx + mw || ox + ow <= mx || oy >= my + mh || oy + oh <= my;
    EXPECT_TRUE(apart) << ox << "," << oy << " " << ow << "x" << oh << " against " << mx << ","
                       << my << " " << mw << "x" << mh;
    EXPECT_GE(ox, mx + mw) << "not to the right although the screen has room";

    // Meanwhile the main window answers: a right-click on the viewer opens the context menu.
    auto [vx, vy] = centre_of(app->display_convas().widget().path());
    in().call("event", "generate", app->display_convas().widget().path(), "<ButtonPress-3>", "-x",
              10, "-y", 10, "-rootx", vx, "-rooty", vy);
    in().update();
    std::string posted;
    // The menu is recognised by its class and by being mapped, since a menu that exists but is not
    // posted is not mapped.
    for (auto& child : tk::to_list(in(), in().call("winfo", "children", ".")))
        if (in().call("winfo", "class", child).str() == "Menu" &&
            tk::to_bool(in(), in().call("winfo", "ismapped", child)))
            posted = child.str();
    EXPECT_FALSE(posted.empty());
    if (!posted.empty())
        in().call(posted, "unpost");
    EXPECT_TRUE(offer_shown());
}

TEST_F(JournalTest, RestoreRebuildsTheWindowAndNamesWhatIsGone) {
    start_with_journal();
    // Return presses "恢复".
    key_on_offer("Return");
    EXPECT_FALSE(offer_shown());
    app->join_imports_while_pumping();

    EXPECT_EQ(app->folder_path(), pics());
    EXPECT_EQ(rows(), (std::vector<std::string>{"家人", "B"}));
    EXPECT_EQ(app->album_data().names(), (std::vector<std::string>{"家人", "B"}));
    // The photo that is gone keeps its place, so the journal keeps it too.
    const std::string gone = pics() + "/gone.jpg";
    // The missing file stays in second place. Were it dropped from the list, the next write of the
    // journal would lose it for good, even if it was only away for a time.
    EXPECT_EQ(*app->album_data().find("家人"), (std::vector<std::string>{p(2), gone}));
    EXPECT_EQ(*app->album_data().find("B"), std::vector<std::string>{p(4)});
    EXPECT_EQ(app->all_photoes(), (std::vector<std::string>{p(3), p(1)}));
    EXPECT_EQ(strip(app->photo_strip()), (std::vector<std::string>{p(3), p(1)}));
    select(0);
    EXPECT_EQ(strip(app->album_strip()), (std::vector<std::string>{p(2), gone}));
    // The mark is waited for, as it appears only after the attempt to read the photo has failed.
    // Cell 0 is p2, which is on disk.
    EXPECT_TRUE(wait_for([&] { return shows_mark(app->album_strip(), 1); }, 5));
    EXPECT_FALSE(shows_mark(app->album_strip(), 0));

    // The restored selection reaches the disk on its own, as any change would: read without a
    // flush, and without a change after the restore.
    EXPECT_TRUE(wait_for(
        [&] {
            // The test's own file already equals the restored selection, so equality alone would
            // hold before anything was written. The count being above zero shows that this window
            // has written it.
            return app->journal().written() > 0 &&
                   journal::decode(read_file(journal_file())) == app->selection_snapshot();
        },
        5));

    std::vector<Asked> messages;
    for (auto& a : asked())
        if (a.command == "tk_messageBox")
            messages.push_back(a);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "恢复选片");
    EXPECT_NE(messages[0].message.find("gone.jpg"), std::string::npos) << messages[0].message;

    // The journal now holds what the window shows.
    EXPECT_EQ(on_disk(), app->selection_snapshot());
    // The old file is for selections that were refused or cleared. A restored one lives on in the
    // journal, so nothing is put aside.
    EXPECT_FALSE(fs::exists(old_file()));
}

TEST_F(JournalTest, ARestoreWithThePhotoFolderAwayKeepsTheSelectionForWhenItIsBack) {
    write_photo("other/o1.jpg", 24, 18);
    const std::string o1 = (dir->path() / "other" / "o1.jpg").string();
    struct Case {
        const char* what;
        bool elsewhere; // the journal also has a photo outside the folder that goes away
    };
    for (const Case c :
         {Case{"every photo in the folder", false}, Case{"a photo elsewhere too", true}}) {
        SCOPED_TRACE(c.what);
        // The former window goes before the files are changed, as it could still write to the
        // journal placed here.
        app.reset();
        fs::remove(old_file());
        for (int i = 1; i <= 4; ++i)
            write_photo("pics/p" + std::to_string(i) + ".jpg", 24, 18);
        Selection s;
        s.folder_path = pics();
        s.all_photoes = {p(3), p(1)};
        s.album_rows = {"家人", "B"};
        s.album_data = {{"家人", {p(2)}}, {"B", {p(4)}}};
        // One photo that can still be read decides the outcome: with it the restore goes ahead and
        // marks the rest as away, without it the restore is called off.
        if (c.elsewhere)
            s.album_data[1].photos.push_back(o1);
        const std::string bytes = journal::encode(s);
        write_file(journal_file(), bytes);
        const fs::path away = dir->path() / "card-out";
        // Renaming the folder makes every path under it fail at once while the photos survive, and
        // the rename back restores the same paths.
        fs::rename(pics(), away);

        restart();
        ASSERT_TRUE(wait_for([&] { return app->restore_offer() != nullptr; }, 5));
        key_on_offer("Return");
        app->join_imports_while_pumping();
        ASSERT_TRUE(wait_for([&] { return !messages().empty(); }, 5)) << "no message";
        auto said = messages();
        ASSERT_EQ(said.size(), 1u);
        // One message names the folder. A message for each photo would break the count above.
        EXPECT_NE(said[0].message.find(pics()), std::string::npos) << said[0].message;
        if (!c.elsewhere) {
            // Nothing could come back: the window stays empty, the journal as it was, and the
            // offer stands again.
            EXPECT_TRUE(app->restore_offered());
            EXPECT_TRUE(offer_shown());
            EXPECT_TRUE(app->album_data().empty());
            pump(700); // as long as the journal takes to follow a change: it does not change
            EXPECT_EQ(read_file(journal_file()), bytes);
            // The offer has not been answered yet, so even a normal close of this empty window
            // must leave the journal, although an empty window otherwise removes its own.
            app->on_closing();
            EXPECT_EQ(read_file(journal_file()), bytes);
        } else {
            // What is away keeps its place with the mark, in the window and in the journal.
            EXPECT_EQ(app->all_photoes(), s.all_photoes);
            select(0);
            EXPECT_TRUE(wait_for([&] { return shows_mark(app->album_strip(), 0); }, 5));
            EXPECT_TRUE(shows_mark(app->photo_strip(), 0));
            // Equality with the whole selection shows that photos which cannot be read now are
            // written back with their places unchanged.
            EXPECT_EQ(on_disk(), s);
            app->root().destroy(); // as a crash would
        }
        EXPECT_FALSE(fs::exists(old_file()));

        // With the card back, the next start brings everything back.
        fs::rename(away, pics());
        restart();
        ASSERT_TRUE(wait_for([&] { return app->restore_offer() != nullptr; }, 5));
        key_on_offer("Return");
        app->join_imports_while_pumping();
        EXPECT_EQ(app->selection_snapshot(), s);
        EXPECT_TRUE(messages().empty());
        // Row 1 is B, whose first photo p4 lies in the folder that was away. Its picture is loaded
        // anew, so the check waits for the mark to be absent.
        select(1);
        EXPECT_TRUE(wait_for([&] { return !shows_mark(app->album_strip(), 0); }, 5));
        EXPECT_FALSE(shows_mark(app->photo_strip(), 0));
        app->root().destroy();
    }
}

TEST_F(JournalTest, ACutOffAlbumPhotoShowsItsMarkMovesLikeAnyPhotoAndIsNamedByTheExport) {
    for (int i = 1; i <= 3; ++i)
        write_photo("pics/p" + std::to_string(i) + ".jpg", 24, 18);
    const std::string whole = read_file(p(2));
    // The first half is kept, so the file exists and begins like a photo but its data ends early.
    // This is another case than a missing file: it shows only when the photo is decoded.
    write_file(p(2), whole.substr(0, whole.size() / 2));
    Selection s;
    s.folder_path = pics();
    s.album_rows = {"A"};
    s.album_data = {{"A", {p(1), p(2), p(3)}}};
    write_file(journal_file(), journal::encode(s));
    restart();
    ASSERT_TRUE(wait_for([&] { return app->restore_offer() != nullptr; }, 5));
    key_on_offer("Return");
    app->join_imports_while_pumping();

    // Every photo of the album has its cell, the cut-off one with the mark.
    select(0);
    EXPECT_EQ(strip(app->album_strip()), (std::vector<std::string>{p(1), p(2), p(3)}));
    EXPECT_TRUE(wait_for([&] { return shows_mark(app->album_strip(), 1); }, 5));
    EXPECT_FALSE(shows_mark(app->album_strip(), 2));

    // The export writes the other two and names the cut-off one.
    const std::string xlsx = (dir->path() / "out.xlsx").string();
    answer_save(xlsx);
    // One unreadable photo does not fail the export. The outcome is still "written", and the
    // message tells what was left out.
    ASSERT_EQ(app->generate_xlsx(), PictureChooserApp::ExportOutcome::written);
    auto said = messages();
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.back().message.find(p(2)), std::string::npos) << said.back().message;
    auto rows = run_python("import openpyxl, sys\n"
                           "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                           "print([r[2].value for r in ws.iter_rows(min_row=2)])\n",
                           {xlsx});
    // Row 1 holds the headings and is skipped. The two names follow each other directly, so the
    // cut-off photo leaves no empty row between them.
    EXPECT_EQ(rows.output, "['A/p1.jpg', 'A/p3.jpg']\n");

    // Delete moves all three back to the strip, and the album keeps none of them.
    app->editable_listbox().delete_item();
    EXPECT_EQ(app->all_photoes(), (std::vector<std::string>{p(1), p(2), p(3)}));
    EXPECT_EQ(strip(app->photo_strip()), (std::vector<std::string>{p(1), p(2), p(3)}));
    // The lookup has to find A still: deleting takes the photos out of the album data but leaves
    // the name there with an empty list.
    EXPECT_TRUE(app->album_data().find("A")->empty());
    // Decoded off the GUI thread, the cut-off one gets its mark there.
    EXPECT_TRUE(wait_for([&] { return shows_mark(app->photo_strip(), 1); }, 5));
}

TEST_F(JournalTest, EveryOtherAnswerPutsTheJournalAsideForGood) {
    struct Case {
        const char* what;
        std::function<void()> act;
        // Says whether the answer leaves the window with nothing in it. After an import or a new
        // album the window has a state of its own, so the journal's name may be in use again.
        bool window_empty;
    };
    const std::vector<Case> cases = {
        {"Escape", [&] { key_on_offer("Escape"); }, true},
        {"the 放弃 button", [&] { app->restore_offer()->discard_button()("invoke"); }, true},
        {"closing the offer's window",
         [&] {
             // Closing by the window manager's button is imitated by asking Tk for the script
             // registered for that event and running it.
             in().evalv({in().call("wm", "protocol", app->restore_offer()->widget().path(),
                                   "WM_DELETE_WINDOW")});
         },
         true},
        {"starting an import", [&] { import_folder(pics()); }, false},
        {"creating an album", [&] { create("new"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(old_file());
        start_with_journal();
        // Read before the answer is given, so the file put aside can be compared byte for byte and
        // not only by what it decodes to.
        const std::string bytes = read_file(journal_file());
        c.act();
        in().update();
        EXPECT_FALSE(offer_shown());
        EXPECT_FALSE(app->restore_offered());
        EXPECT_EQ(read_file(old_file()), bytes);
        if (c.window_empty) {
            EXPECT_TRUE(wait_for([&] { return !fs::exists(journal_file()); }, 5));
            EXPECT_TRUE(app->album_data().empty());
            EXPECT_TRUE(app->all_photoes().empty());
        }
        // The next start offers nothing.
        app->on_closing();
        // The close had nothing worth keeping in any of these cases, not even the new album, which
        // is empty. With no journal left, the next start has neither an offer nor a message.
        restart();
        EXPECT_EQ(app->restore_offer(), nullptr);
        EXPECT_TRUE(asked().empty());
    }
}

TEST_F(JournalTest, AJournalThatCannotBeUsedIsMovedAsideWithOneMessageAndStartUpGoesOn) {
    struct Case {
        const char* what;
        std::string bytes;
        bool message;
    };
    // A well-formed journal that holds a photo in the strip and an empty album. It is put aside
    // like the damaged ones but without a message, as no choice of the user's is lost.
    Selection nothing_chosen;
    nothing_chosen.all_photoes = {"/p/1.jpg"};
    nothing_chosen.album_rows = {"A"};
    nothing_chosen.album_data = {{"A", {}}};
    // The first is cut in the middle of its text. The second is proper JSON with the wrong
    // content, so parsing alone does not make a file a journal.
    const Case cases[] = {
        {"cut short", journal::encode(nothing_chosen).substr(0, 40), true},
        {"not a journal", "{\"bg_color\": \"white\"}", true},
        {"no photo in an album", journal::encode(nothing_chosen), false},
    };
    // The settings file lies in the same folder, and a journal that cannot be used must not lead
    // to a change in it.
    const std::string settings_bytes = read_file(dir->path() / "settings.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        write_file(journal_file(), c.bytes);
        restart();
        EXPECT_EQ(app->restore_offer(), nullptr);
        EXPECT_FALSE(fs::exists(journal_file()));
        EXPECT_EQ(read_file(old_file()), c.bytes);
        auto messages = asked();
        ASSERT_EQ(messages.size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_NE(messages[0].message.find(journal_file()), std::string::npos)
                << messages[0].message;
        }
        EXPECT_EQ(read_file(dir->path() / "settings.json"), settings_bytes);
        EXPECT_TRUE(app->alive());
    }
}

TEST_F(JournalTest, AJournalThatIsNoRegularFileOrIsHugeIsRefusedAtOnce) {
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(journal_file().c_str(), 0600), 0); },
         "not a regular file"},
        {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", journal_file()); },
         "not a regular file"},
        {"a regular file of a GiB",
         [&] {
             // The file is started with one byte and then stretched to 1 GiB by its size alone, so
             // the test does not have to write that much data.
             write_file(journal_file(), "{");
             fs::resize_file(journal_file(), std::uintmax_t{1} << 30);
         },
         "MiB"},
    };
    // Without the checks start-up would wait on the FIFO, or read the device until the memory
    // is gone: both end the test quickly instead.
    testing_support::MemoryCeiling ceiling(std::size_t{3} << 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app.reset();
        fs::remove(journal_file());
        fs::remove(old_file());
        c.make();
        testing_support::FifoUnblocker unblock(journal_file(), 3000);
        restart();
        EXPECT_EQ(app->restore_offer(), nullptr);
        // The status of the link itself is asked for. A plain exists() would follow the second
        // case's link to the device and tell nothing about whether the link was moved.
        EXPECT_FALSE(fs::exists(fs::symlink_status(journal_file())));
        EXPECT_TRUE(fs::exists(fs::symlink_status(old_file())));
        auto messages = asked();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].message.find(journal_file()), std::string::npos)
            << messages[0].message;
        EXPECT_NE(messages[0].message.find(c.reason), std::string::npos) << messages[0].message;
        EXPECT_TRUE(app->alive());
    }
}

TEST_F(JournalTest, AFileNameThatIsNotUtf8ComesBackByteForByte) {
    // Neither \xE9 before a space nor \xFF is valid UTF-8. The "%41" looks like an escape for "A"
    // and has to come back as those three characters, so the journal's way of writing odd bytes
    // must not mistake it for its own.
    const std::string name = "caf\xE9 \xFF%41.jpg";
    write_photo("pics/" + name, 30, 20);
    write_photo("pics/ok.jpg", 30, 20);
    import_folder(pics());
    create("A");
    const std::string path = pics() + "/" + name;
    ASSERT_EQ(app->all_photoes().at(0), path);
    into_album(path);
    app->journal().flush();
    // The journal has to be valid text although the name is not, so the raw bytes cannot simply
    // have been copied into it.
    EXPECT_TRUE(journal::valid_utf8(read_file(journal_file())));

    app->root().destroy(); // as a crash would: no close, the journal stays
    restart();
    ASSERT_TRUE(wait_for([&] { return app->restore_offer() != nullptr; }, 5));
    app->restore_offer()->restore_button()("invoke");
    app->join_imports_while_pumping();
    EXPECT_EQ(*app->album_data().find("A"), std::vector<std::string>{path});
    EXPECT_EQ(app->all_photoes(), std::vector<std::string>{pics() + "/ok.jpg"});
    select(0);
    EXPECT_EQ(strip(app->album_strip()), std::vector<std::string>{path});
    EXPECT_TRUE(asked().empty() || asked().back().command != "tk_messageBox");
}

// tests/app_child running `scenario` in `folder`, with a pipe for its "ready" byte.
struct Child {
    // The process id is needed for the kill, and the descriptor is the reading end of the pipe.
    // wait_ready() closes it, so it can be called once for each child.
    pid_t pid = -1;
    int ready = -1;
};

Child start_child(const fs::path& folder, const std::string& scenario) {
    // The child program is looked for beside the running test binary. The path is worked out as an
    // absolute one before the fork, because the child changes its current directory before it
    // starts the program.
    const std::string program =
        (fs::canonical("/proc/self/exe").parent_path() / "test_app_child").string();
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        // The writing end stays open through execl, and its number is passed as an argument so
        // that the program knows where to write. If execl fails, _exit ends the copy without
        // running the test's own exit handlers or flushing its buffers a second time.
        close(fds[0]);
        fs::current_path(folder);
        const std::string fd = std::to_string(fds[1]);
        execl(program.c_str(), program.c_str(), scenario.c_str(), fd.c_str(), nullptr);
        _exit(127);
    }
    // The parent gives up its writing end. Otherwise a child that died early would never produce
    // an end of file, and wait_ready() would wait for ever.
    close(fds[1]);
    return {pid, fds[0]};
}

bool wait_ready(const Child& c) {
    char one = 0;
    // A read of 0 bytes means that the child ended without reporting, and the result is then
    // false.
    const bool ok = read(c.ready, &one, 1) == 1;
    close(c.ready);
    return ok;
}

void kill_child(const Child& c) {
    // SIGKILL cannot be caught, so no closing code runs in the child. The wait makes sure that it
    // is really gone before its files are read or a new window is started, and leaves no zombie.
    kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
}

// No application exists until a test calls restart(). The child can then be the first to use the
// folder, and each test decides when its own window comes.
class KilledRunTest : public JournalTest {
  protected:
    // The window is made by the test itself, after the child process has run.
    void SetUp() override {
        dir = std::make_unique<testing_support::TempDir>();
        cwd = std::make_unique<testing_support::WorkingDir>(dir->path());
    }
    void photos(int n) {
        // The width grows with the number as well, 25 for p1 and 26 for p2, so the pictures in a
        // workbook can be told apart by their hashes.
        for (int i = 1; i <= n; ++i)
            write_photo("pics/p" + std::to_string(i) + ".jpg", 24 + i, 18,
                        cv::Scalar(10 * i, 100, 200 - 10 * i));
    }
    // The rows of a workbook with their pictures, one line each, as openpyxl reads them.
    std::string workbook_rows(const std::string& xlsx) {
        // The anchor counts rows from 0 and the cells from 1, hence the + 1. A row without a
        // picture prints None in the last place, and comparing two outputs compares the pictures'
        // bytes along with the texts.
        auto r = run_python(R"py(
import hashlib, openpyxl, sys
ws = openpyxl.load_workbook(sys.argv[1]).active
pictures = {img.anchor._from.row + 1: hashlib.sha1(img._data()).hexdigest() for img in ws._images}
for row in ws.iter_rows(min_row=1):
    r = row[0].row
    print(r, row[1].value, row[2].value, pictures.get(r))
)py",
                            {xlsx});
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }
};

TEST_F(KilledRunTest, AfterAKillTheRestoredSelectionExportsTheSameRows) {
    photos(5);
    Child child = start_child(dir->path(), "albums");
    ASSERT_TRUE(wait_ready(child));
    kill_child(child);
    ASSERT_TRUE(fs::exists(journal_file()));
    const std::string before = workbook_rows((dir->path() / "before.xlsx").string());
    // The space at the end belongs to the pattern: the picture's hash follows it on the line.
    EXPECT_NE(before.find("4 旅行 旅行/p1.jpg "), std::string::npos) << before;
    // The search starts after the first line, because the heading row has no picture and rightly
    // prints None.
    EXPECT_EQ(before.find("None", before.find('\n')), std::string::npos)
        << "a row lacks its picture";

    restart();
    ASSERT_TRUE(wait_for([&] { return app->restore_offer() != nullptr; }, 5));
    key_on_offer("Return");
    app->join_imports_while_pumping();
    EXPECT_EQ(strip(app->photo_strip()), (std::vector<std::string>{p(3), p(5)}));
    answer_save((dir->path() / "after.xlsx").string());
    ASSERT_EQ(app->generate_xlsx(), PictureChooserApp::ExportOutcome::written);
    EXPECT_EQ(workbook_rows((dir->path() / "after.xlsx").string()), before);
}

TEST_F(KilledRunTest, ASecondWindowInTheFolderLeavesTheFirstOnesJournalAlone) {
    photos(5);
    Child first = start_child(dir->path(), "albums");
    ASSERT_TRUE(wait_ready(first));
    // The first process is alive and stays so until the kill further down. These bytes are the
    // measure for everything the second window does.
    const std::string owners = read_file(journal_file());

    // The second window says that it keeps its selection to itself, offers nothing, and
    // neither its work nor its normal close touches the first one's journal.
    restart();
    EXPECT_EQ(app->restore_offer(), nullptr);
    auto messages = asked();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].message.find(journal_file()), std::string::npos) << messages[0].message;
    import_folder(pics());
    create("B");
    into_album(p(1));
    pump(700); // as long as a journal takes to follow a change: this one never does
    EXPECT_EQ(read_file(journal_file()), owners);
    answer_okcancel(false);
    app->on_closing();
    EXPECT_FALSE(app->alive());
    // Checked once more after the object is destroyed, since its clean-up could touch the file as
    // well as the close.
    app.reset();
    EXPECT_EQ(read_file(journal_file()), owners);

    // The first one dies; the next start offers its selection.
    kill_child(first);
    restart();
    ASSERT_TRUE(wait_for([&] { return app->restore_offer() != nullptr; }, 5));
    key_on_offer("Return");
    app->join_imports_while_pumping();
    EXPECT_EQ(*app->album_data().find("家人"), (std::vector<std::string>{p(2), p(4)}));
    EXPECT_EQ(*app->album_data().find("旅行"), std::vector<std::string>{p(1)});
}

// Whatever stands at the lock's name, a window that cannot lock the journal treats it as
// another window's: it says so once, offers nothing and never writes, moves or removes it.
TEST_F(KilledRunTest, ALockNameTakenByAFolderFifoOrLinkKeepsTheJournalAsItIs) {
    photos(2);
    Selection s;
    s.folder_path = pics();
    s.album_rows = {"A"};
    s.album_data = {{"A", {p(1)}}};
    s.all_photoes = {p(2)};
    const std::string owners = journal::encode(s);
    const std::string lock = journal_file() + ".lock";
    const std::string elsewhere = (dir->path() / "elsewhere").string();
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a folder", [&] { fs::create_directory(lock); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }},
        {"a link to a file", [&] { fs::create_symlink(elsewhere, lock); }},
        {"a link to nothing", [&] { fs::create_symlink(dir->path() / "gone", lock); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(journal_file(), owners);
        write_file(elsewhere, "not a lock");
        c.make();
        const auto lock_status = fs::symlink_status(lock).type();

        restart();
        EXPECT_EQ(app->restore_offer(), nullptr);
        auto said = messages();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].message.find(journal_file()), std::string::npos) << said[0].message;
        EXPECT_NE(said[0].message.find("not a regular file"), std::string::npos) << said[0].message;
        // Opening a folder would put an offered journal aside; a change would be written.
        answer_directory(pics());
        app->load_all_photo();
        app->join_imports_while_pumping();
        create("B");
        into_album(p(2));
        pump(700); // as long as a journal takes to follow a change: this one never does
        EXPECT_EQ(read_file(journal_file()), owners);
        EXPECT_FALSE(fs::exists(old_file()));
        // A close after a saved workbook would remove the journal.
        answer_okcancel(true);
        answer_save((dir->path() / "out.xlsx").string());
        app->on_closing();
        EXPECT_FALSE(app->alive());
        app.reset();
        EXPECT_EQ(read_file(journal_file()), owners);
        EXPECT_EQ(fs::symlink_status(lock).type(), lock_status);
        EXPECT_EQ(read_file(elsewhere), "not a lock");
        fs::remove(lock);
    }
}

TEST_F(KilledRunTest, AfterAKillARestoredPairStillCarriesItsRawFile) {
    photos(5);
    // The names differ in case, P2.raf and p2.jpg, and still make a pair. The raw file has to be
    // there before the child imports the folder.
    testing_support::copy_raw_fixture("FujiFilm.raf", pics() + "/P2.raf");
    Child child = start_child(dir->path(), "albums");
    ASSERT_TRUE(wait_ready(child));
    kill_child(child);
    const Selection s = journal::decode(read_file(journal_file()));
    EXPECT_EQ(s.raw_files, (std::vector<journal::RawFile>{{p(2), pics() + "/P2.raf"}}));

    restart();
    ASSERT_TRUE(wait_for([&] { return app->restore_offer() != nullptr; }, 5));
    key_on_offer("Return");
    app->join_imports_while_pumping();
    EXPECT_EQ(app->raw_file(p(2)), pics() + "/P2.raf");
    // A photo without a raw file gives an empty string.
    EXPECT_EQ(app->raw_file(p(3)), "");
}

TEST_F(KilledRunTest, AKillDuringABurstOfDropsLeavesAWholeJournalOfARealState) {
    constexpr int n = 16;
    photos(n);
    std::vector<std::string> all;
    for (int i = 1; i <= n; ++i)
        all.push_back(p(i));
    std::sort(all.begin(), all.end()); // the strip's order: p1, p10, ..., p16, p2, ...
    // The fixed seed gives the same pauses on every run, each from 0 to 599 ms. That is a little
    // longer than the journal's delay, so the kills fall at different points of its writing.
    std::mt19937 random(12345);
    int caught_in_burst = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Without this the child would start with the journal of the round before and find a
        // selection there.
        fs::remove(journal_file());
        Child child = start_child(dir->path(), "burst");
        ASSERT_TRUE(wait_ready(child));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 600));
        kill_child(child);
        ASSERT_TRUE(fs::exists(journal_file()));
        Selection s = journal::decode(read_file(journal_file()));
        EXPECT_EQ(s.folder_path, pics());
        if (s.album_data.empty()) {
            // The state right after the import, before the album: the machine was too slow
            // for the journal to catch up with the burst (it may lag by half a second).
            EXPECT_EQ(s.all_photoes, all);
            EXPECT_TRUE(s.album_rows.empty());
            continue;
        }
        ++caught_in_burst;
        ASSERT_EQ(s.album_data.size(), 1u);
        auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        const auto& album = s.album_data[0].photos;
        // Each photo has to be in exactly one list. With p1 and p10 in the album the strip must go
        // on from p11, or the other way round. A drop written half would leave a photo in both
        // lists or in neither, and then no joining gives the full list.
        EXPECT_TRUE(joined(album, s.all_photoes) == all || joined(s.all_photoes, album) == all)
            << album.size() << " in the album, " << s.all_photoes.size() << " in the strip";
        EXPECT_EQ(s.album_rows, std::vector<std::string>{"A"});
    }
    // Rounds killed before the album was written prove little, so at least one of the three has to
    // have reached it.
    EXPECT_GT(caught_in_burst, 0) << "no kill came during the burst";
}

} // namespace

namespace {

// xdotool with `args`: its standard output.
std::string xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    return testing_support::run_program(args).output;
}

// A process of the test's own, ended with the test however it ends.
struct KilledAtEnd {
    pid_t pid;
    // A failed assertion returns from the test early, and the destructor still runs then, so the
    // program's windows do not stay on the screen for later tests.
    ~KilledAtEnd() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

TEST(JournalProgram, TheProgramOffersTheJournalBesideItsWindowAndEscapePutsItAside) {
    testing_support::TempDir dir;
    fs::create_directories(dir / "pics");
    const std::string photo = (dir / "pics" / "a.jpg").string();
    ASSERT_TRUE(cv::imwrite(photo, cv::Mat(20, 30, CV_8UC3, cv::Scalar(0, 128, 255))));
    Selection s;
    s.folder_path = (dir / "pics").string();
    s.album_rows = {"A"};
    s.album_data = {{"A", {photo}}};
    // The journal is in place before the program starts, as it is looked for at start-up.
    write_file(dir / "selection.json", journal::encode(s));

    const std::string program =
        (fs::canonical("/proc/self/exe").parent_path() / "picture-chooser").string();
    pid_t pid = fork();
    if (pid == 0) {
        fs::current_path(dir.path());
        execl(program.c_str(), program.c_str(), nullptr);
        _exit(127);
    }
    KilledAtEnd ended{pid};
    // Its windows, found by its process id: the offer is its one Toplevel, the main window "Tk".
    std::vector<std::string> offer;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop ends as soon as the offer is found or after 10 seconds. Running out of time is not
    // handled here: the size check below reports it.
    while ((offer = testing_support::windows_of(pid, "Toplevel")).empty() &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the pace of the polling
    const auto main_window = testing_support::windows_of(pid, "Tk");
    ASSERT_EQ(offer.size(), 1u);
    ASSERT_EQ(main_window.size(), 1u);
    // xdotool prints lines such as WIDTH=800, which become g["WIDTH"] = 800. Lines without an
    // equals sign are passed over.
    auto geometry = [&](const std::string& id) {
        std::map<std::string, int> g;
        std::istringstream lines(xdotool({"getwindowgeometry", "--shell", id}));
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos)
                g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        return g;
    };
    auto o = geometry(offer[0]), m = geometry(main_window[0]);
    EXPECT_GE(o["X"], m["X"] + m["WIDTH"]) << "the offer is not to the right of the window";

    // Escape, typed once the offer has the focus (as a window manager gives it).
    xdotool({"windowfocus", "--sync", offer[0]});
    xdotool({"key", "Escape"});
    bool aside = false;
    const auto answered = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!aside && std::chrono::steady_clock::now() < answered) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the pace of the polling
        // Both conditions are needed: the old file must be there and the journal gone, so a mere
        // copy would not count as putting it aside.
        aside = fs::exists(dir / "selection.json.old") && !fs::exists(dir / "selection.json");
    }
    EXPECT_TRUE(aside);
}

// A folder named on the command line: opened without the folder dialog, and while an earlier
// selection is offered back only once the offer is answered.
TEST_F(JournalTest, TheCommandLinesFolderIsOpenedOnceTheOfferIsAnswered) {
    for (int i = 5; i <= 6; ++i)
        write_photo("more/q" + std::to_string(i) + ".jpg", 24, 18);
    const std::string more = (dir->path() / "more").string();
    auto folder_dialogs = [&] {
        int n = 0;
        for (auto& a : asked())
            n += a.command == "tk_chooseDirectory";
        return n;
    };

    // No offer: opened at once.
    app->open_at_start(more);
    app->join_imports_while_pumping();
    EXPECT_EQ(strip(app->photo_strip()),
              (std::vector<std::string>{more + "/q5.jpg", more + "/q6.jpg"}));
    EXPECT_EQ(app->folder_path(), more);
    EXPECT_EQ(folder_dialogs(), 0);

    // "放弃": the offer goes, then the folder comes.
    start_with_journal();
    app->open_at_start(more);
    app->join_imports_while_pumping();
    EXPECT_TRUE(strip(app->photo_strip()).empty()) << "opened before the offer was answered";
    EXPECT_TRUE(offer_shown());
    key_on_offer("Escape");
    app->join_imports_while_pumping();
    EXPECT_EQ(strip(app->photo_strip()).size(), 2u);

    // "恢复": the albums come back, then the folder is opened as the menu's 打开相片 would,
    // asking first whether to save the restored choice (Cancel keeps it for Control-z).
    fs::remove(old_file());
    start_with_journal();
    app->open_at_start(more);
    answer_okcancel(false);
    key_on_offer("Return");
    ASSERT_TRUE(wait_for(
        [&] { return strip(app->photo_strip()).size() == 2 && app->folder_path() == more; }));
    EXPECT_EQ(folder_dialogs(), 0);
    bool asked_to_save = false;
    for (auto& a : asked())
        asked_to_save |= a.command == "tk_messageBox" && a.message == "是否保存当前选片结果？";
    EXPECT_TRUE(asked_to_save);
}

} // namespace
