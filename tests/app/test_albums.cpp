// Albums, the album editor and drag and drop between the strips, driven with real events.
#include "app_fixture.h"
#include "support/test_access.h"

#include "widgets/EditableListbox.h"
#include "widgets/ImageCanvas.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Works on AlbumData alone, with no window. Each step starts from the names the step before left,
// so the order of the calls matters.
TEST(AlbumDataOrder, FollowsTheInsertRenameAndRemoveRules) {
    AlbumData d;
    d.set("A", {"a1"});
    d.set("B", {"b1"});
    d.set("A", {}); // an existing name keeps its place
    EXPECT_EQ(d.names(), (std::vector<std::string>{"A", "B"}));
    d.set("C", {"c1"});
    d.rename("A", "D"); // a rename moves to the end...
    EXPECT_EQ(d.names(), (std::vector<std::string>{"B", "C", "D"}));
    d.rename("D", "B"); // ...unless it takes another album's place
    EXPECT_EQ(d.names(), (std::vector<std::string>{"B", "C"}));
    // D is the former A, whose a1 was replaced by the empty list in the second set, so the join
    // adds nothing to b1.
    EXPECT_EQ(*d.find("B"), std::vector<std::string>{"b1"}); // the joined lists, D's empty
    // Renaming an album to its own name is neither a join nor a removal: C must survive it.
    d.rename("C", "C");
    EXPECT_EQ(d.names(), (std::vector<std::string>{"B", "C"}));
    d.erase("B");
    EXPECT_EQ(d.names(), (std::vector<std::string>{"C"}));
    // Erasing an unknown name is a no-op, so the one album left is still C.
    d.erase("nope");
    EXPECT_EQ(d.size(), 1u);
}

// Fixture with photos p1 to p3 in the photo strip and no album yet. Some helpers call the app or
// widget commands directly (create, select, set_entry), others generate real events (click, keys,
// type_name). Use the second kind where focus, selection or bindings matter to the result.
class AlbumTest : public AppTest {
  protected:
    // Table tests also call this by hand after TearDown to get a fresh window and folder for each
    // case.
    void SetUp() override {
        AppTest::SetUp();
        auto f = dir->path() / "pics";
        fs::create_directories(f);
        for (auto n : {"p1.jpg", "p2.jpg", "p3.jpg"})
            write_photo(std::string("pics/") + n, 80, 60);
        // The answer must be queued before load_all_photo asks, because an unanswered directory
        // dialog returns an empty path. The import then has to end and the drawing to settle, so
        // that thumbnails have positions to press on.
        answer_directory(f.string());
        app->load_all_photo();
        app->join_imports_while_pumping();
        settle();
    }
    // Has to be spelled exactly like the path built from the imported folder, since the tests
    // compare paths as strings.
    std::string p(int i) {
        return (dir->path() / "pics" / ("p" + std::to_string(i) + ".jpg")).string();
    }
    // The name is queued first because create_album takes it from the dialog double during the
    // call.
    void create(const std::string& name) {
        answer_string(name);
        app->create_album();
    }
    // Reads what the listbox shows, which can differ from album_data().names(): two rows may carry
    // the same name, and an album may have no row.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (auto& r : tk::to_list(in(), app->album_listbox()("get", 0, "end")))
            out.push_back(r.str());
        return out;
    }
    // The selected row indices as text, counted from 0; empty when no row is selected.
    std::vector<std::string> selection() {
        std::vector<std::string> out;
        for (auto& r : tk::to_list(in(), app->album_listbox()("curselection")))
            out.push_back(r.str());
        return out;
    }
    // Tk sends no <<ListboxSelect>> when a script changes the selection, so the album's thumbnails
    // are loaded here explicitly.
    void select(int row) {
        app->album_listbox()("selection", "clear", 0, "end");
        app->album_listbox()("selection", "set", row);
        app->load_album_thumbnails();
    }
    std::vector<std::string> strip(ThumbnailStrip& s) {
        std::vector<std::string> out;
        for (auto& t : s.shown())
            out.push_back(t->image_path());
        return out;
    }
    std::string entry() { return app->editable_listbox().nameEntry("get").str(); }
    // Changes the text through widget commands, with no key event and no move of the focus;
    // type_name is the way through the keyboard.
    void set_entry(const std::string& text) {
        app->editable_listbox().nameEntry("delete", 0, "end");
        app->editable_listbox().nameEntry("insert", 0, text);
    }

    // A click of the left button at a point of a widget, with the pointer entering it first, as
    // Tk's buttons need to take a release as a press of theirs.
    void click(const std::string& widget, int x, int y) {
        // The same point in screen coordinates: the widget's root origin plus the offset. A widget
        // at root x 100 clicked at x 30 gives 130.
        const int rx = tk::to_int(in(), in().call("winfo", "rootx", widget)) + x;
        const int ry = tk::to_int(in(), in().call("winfo", "rooty", widget)) + y;
        in().call("event", "generate", widget, "<Enter>", "-x", x, "-y", y, "-rootx", rx, "-rooty",
                  ry);
        press(widget, x, y, rx, ry);
        release(widget, x, y, rx, ry);
    }
    void click(const tk::Widget& w) {
        click(w.path(), w.winfo("width") / 2, w.winfo("height") / 2);
    }
    void click_row(int row) {
        // Lets pending geometry work finish, so that bbox describes the list as it is drawn now.
        in().call("update", "idletasks");
        // bbox gives x, y, width and height, or nothing for a row out of view. The click lands 2
        // pixels in from the left and halfway down the row. A failed ASSERT leaves only this
        // helper; the calling test goes on.
        auto box = tk::to_list(in(), app->album_listbox()("bbox", row));
        ASSERT_EQ(box.size(), 4u) << "row " << row << " is not on screen";
        click(app->album_listbox().path(), tk::to_int(in(), box[0]) + 2,
              tk::to_int(in(), box[1]) + tk::to_int(in(), box[3]) / 2);
    }
    // Keys to the focused name entry, one after the other: keysyms ("End", "a") or whole event
    // patterns ("<Control-Key-slash>").
    void keys(const std::vector<std::string>& keys) {
        const std::string e = app->editable_listbox().nameEntry.path();
        // Tk delivers key events to the window with the focus, so the entry must have it, and the
        // update must process the change, before the first key is generated.
        in().call("focus", "-force", e);
        in().update();
        // "a" becomes "<Key-a>" and "BackSpace" becomes "<Key-BackSpace>", while a pattern that
        // already starts with "<" is passed on as it is.
        for (const auto& k : keys)
            in().call("event", "generate", e, k.starts_with("<") ? k : "<Key-" + k + ">");
        in().update();
    }
    // Replaces the entry's text by typing: End, one BackSpace per character, then the letters.
    void type_name(const std::string& lowercase) {
        std::vector<std::string> k{"End"};
        // size() counts bytes, so text outside ASCII gets more BackSpaces than it has characters;
        // the surplus ones find an empty entry and do nothing.
        k.insert(k.end(), entry().size(), "BackSpace");
        // Each character is used as its own keysym, which holds for plain letters and digits but
        // not for punctuation or a space.
        for (char c : lowercase)
            k.push_back(std::string(1, c));
        keys(k);
        ASSERT_EQ(entry(), lowercase);
    }
    // A click on a photo-strip thumbnail without moving: shows the photo.
    void show(size_t index) {
        in().call("update", "idletasks");
        auto& canvas = app->thumbnail_canvas();
        // coords are canvas coordinates, while a click needs widget coordinates, so the canvas x
        // at the left edge of the view is subtracted. An item at 400 in a strip scrolled by 300 is
        // at 100 in the widget, and the click goes to 130, inside the thumbnail.
        auto c = tk::to_list(in(), canvas("coords", app->photo_strip().shown().at(index)->item()));
        click(canvas.path(),
              static_cast<int>(tk::to_double(in(), c[0]) -
                               tk::to_double(in(), canvas("canvasx", 0))) +
                  30,
              30);
    }
    // Finds the menu among the direct children of the root window by its class, since its path is
    // not known here.
    void menu(const std::string& label) {
        for (auto& c : tk::to_list(in(), in().call("winfo", "children", ".")))
            if (in().call("winfo", "class", c).str() == "Menu") {
                const auto& labels = PictureChooserApp::menu_labels();
                // The position in menu_labels serves as the menu's entry index. The label is read
                // back from the menu before the invoke, so a table and a menu that disagree fail
                // the test instead of running another entry.
                auto at = std::find(labels.begin(), labels.end(), label) - labels.begin();
                ASSERT_EQ(in().call(c, "entrycget", at, "-label").str(), label);
                in().call(c, "invoke", at);
                return;
            }
        FAIL() << "no context menu";
    }
    // Exports through the context menu and reads the workbook back with openpyxl: one
    // "album<TAB>name" per photo row, in row order.
    std::vector<std::string> exported_rows() {
        // The counter gives every export its own file (out1.xlsx, out2.xlsx), so no call can read
        // back the workbook of an earlier one.
        const std::string xlsx = (dir->path() / ("out" + std::to_string(++exports) + ".xlsx"));
        answer_save(xlsx);
        menu("导出选片结果(.xlsx)");
        // A wrong header row trips the script's assert and shows up as a non-zero status. A
        // workbook with only its header prints nothing and gives an empty vector.
        auto r = testing_support::run_python(
            "import openpyxl, sys\n"
            "ws = openpyxl.load_workbook(sys.argv[1])['Sheet']\n"
            "assert [c.value for c in ws[1]] == ['图片缩略图', '相册名称', '图片名称']\n"
            "for row in ws.iter_rows(min_row=2):\n"
            "    print(row[1].value + '\\t' + row[2].value)\n",
            {xlsx});
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros cannot be used in a
        // function that returns a value.
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> out;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);)
            out.push_back(line);
        return out;
    }
    int exports = 0;
    // The row a workbook holds for photo i of album `album`.
    std::string row(const std::string& album, int i) {
        // The name column repeats the album as a folder: row("A", 1) is "A", a tab, then
        // "A/p1.jpg".
        return album + "\t" + album + "/p" + std::to_string(i) + ".jpg";
    }
};

TEST_F(AlbumTest, CreatingAThenBSelectsBWithAnEmptyStrip) {
    create("A");
    create("B");
    EXPECT_EQ(rows(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(selection(), std::vector<std::string>{"1"});
    EXPECT_EQ(entry(), "B");
    EXPECT_EQ(app->album_data().names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(app->album_strip().shown().empty());
    // The record also holds the directory question from SetUp, so only the last entry is looked
    // at.
    auto q = asked();
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q.back().command, "askstring");
    EXPECT_EQ(q.back().title, "New Album");
    EXPECT_EQ(q.back().message, "Enter name of new album");
}

TEST_F(AlbumTest, CreatingAnExistingNameAddsARowForTheSameAlbumWithItsPhotos) {
    create("A");
    drag(app->thumbnail_canvas(), app->photo_strip(), 0, viewer_point());
    // Index 0 again, but another photo: p1 has left the strip, so p2 is first now.
    drag(app->thumbnail_canvas(), app->photo_strip(), 0, viewer_point());
    create("B");
    create("A");
    EXPECT_EQ(rows(), (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_EQ(selection(), std::vector<std::string>{"2"});
    EXPECT_EQ(entry(), "A");
    // Three rows stand for two albums, since both A rows name the same entry in the data.
    EXPECT_EQ(app->album_data().names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(strip(app->album_strip()), (std::vector<std::string>{p(1), p(2)}));
    EXPECT_EQ(strip(app->photo_strip()), std::vector<std::string>{p(3)});
    click_row(1);
    EXPECT_TRUE(app->album_strip().shown().empty());
    click_row(0);
    EXPECT_EQ(strip(app->album_strip()), (std::vector<std::string>{p(1), p(2)}));
    // The export goes by album and not by row: A's photos are written once although A is listed
    // twice, and the empty B adds no row.
    EXPECT_EQ(exported_rows(), (std::vector<std::string>{row("A", 1), row("A", 2)}));

    create("");
    EXPECT_EQ(rows().back(), "");
    EXPECT_TRUE(app->album_data().contains(""));
}

TEST_F(AlbumTest, CancelledNameQueryAddsNothing) {
    answer_string(std::nullopt);
    app->create_album();
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(app->album_data().empty());
}

TEST_F(AlbumTest, RenameCases) {
    struct Case {
        const char* what;
        std::string new_name;
        std::vector<std::string> rows;
        std::vector<std::string> order;
    };
    // A renamed row stays where it is in the list, while the album moves to the end of the data.
    // That is why the first case expects rows C, B but the order B, C.
    const std::vector<Case> cases = {
        {"A to C", "C", {"C", "B"}, {"B", "C"}},
        {"without change", "A", {"A", "B"}, {"A", "B"}},
        {"A to B while B exists", "B", {"B", "B"}, {"B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window for each case. GoogleTest calls TearDown itself after the last one, so the
        // loop must end with a window set up.
        TearDown();
        SetUp();
        create("A");
        create("B");
        // The photos go straight into the album lists, past the strips; only the joining of the
        // lists is checked with them.
        TestAccess::album_data(*app).find("A")->push_back(p(1));
        TestAccess::album_data(*app).find("B")->push_back(p(2));
        select(0);
        set_entry(c.new_name);
        app->editable_listbox().rename_item();
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(app->album_data().names(), c.order);
        // Every rename ends with no row selected, even the one that changes nothing.
        EXPECT_TRUE(selection().empty());
        if (c.new_name == "B") { // B's own photo first, then A's
            EXPECT_EQ(*app->album_data().find("B"), (std::vector<std::string>{p(2), p(1)}));
        }
    }
}

TEST_F(AlbumTest, DeleteReturnsThePhotosToTheEndAndKeepsTheEmptyAlbum) {
    create("A");
    drag(app->thumbnail_canvas(), app->photo_strip(), 0, viewer_point());
    drag(app->thumbnail_canvas(), app->photo_strip(), 0, viewer_point());
    ASSERT_EQ(*app->album_data().find("A"), (std::vector<std::string>{p(1), p(2)}));
    EXPECT_EQ(app->all_photoes(), std::vector<std::string>{p(3)});
    // create left row A selected, so this deletes A.
    app->editable_listbox().delete_item();
    EXPECT_TRUE(rows().empty());
    // Returned photos are appended after p3 in their album order; they do not get their old places
    // back.
    EXPECT_EQ(app->all_photoes(), (std::vector<std::string>{p(3), p(1), p(2)}));
    EXPECT_EQ(strip(app->photo_strip()), (std::vector<std::string>{p(3), p(1), p(2)}));
    EXPECT_TRUE(app->album_strip().shown().empty());
    // Only the listbox row goes. The name stays in the data with an empty list.
    EXPECT_TRUE(app->album_data().contains("A"));
    EXPECT_TRUE(app->album_data().find("A")->empty());
}

TEST_F(AlbumTest, RenamingOntoAnotherAlbumJoinsBothInItsPlace) {
    // Each drag takes index 0 of a strip one photo shorter, so a holds p1, b holds p2 and c holds
    // p3.
    create("a");
    drag(app->thumbnail_canvas(), app->photo_strip(), 0, viewer_point());
    create("b");
    drag(app->thumbnail_canvas(), app->photo_strip(), 0, viewer_point());
    create("c");
    drag(app->thumbnail_canvas(), app->photo_strip(), 0, viewer_point());
    click_row(0);
    EXPECT_EQ(strip(app->album_strip()), std::vector<std::string>{p(1)});
    type_name("c");
    click(app->editable_listbox().rename_button);

    // Row 0 is renamed in place, which leaves two rows for the single album c; the name a is gone
    // from the data.
    EXPECT_EQ(rows(), (std::vector<std::string>{"c", "b", "c"}));
    EXPECT_TRUE(selection().empty());
    EXPECT_EQ(app->album_data().names(), (std::vector<std::string>{"b", "c"}));
    // The order of the data decides: b first, then c with its own p3 ahead of the p1 that came
    // from a.
    EXPECT_EQ(exported_rows(), (std::vector<std::string>{row("b", 2), row("c", 3), row("c", 1)}));
    for (int r : {0, 2}) {
        SCOPED_TRACE(r);
        click_row(r);
        EXPECT_EQ(entry(), "c");
        EXPECT_EQ(strip(app->album_strip()), (std::vector<std::string>{p(3), p(1)}));
    }
    EXPECT_TRUE(app->photo_strip().shown().empty());

    // Joined photos go back to the strip like any others.
    click(app->editable_listbox().delete_button);
    EXPECT_EQ(strip(app->photo_strip()), (std::vector<std::string>{p(3), p(1)}));
    // c is still an album but has no photos left, so the workbook holds only b's.
    EXPECT_EQ(exported_rows(), std::vector<std::string>{row("b", 2)});
}

TEST_F(AlbumTest, DeleteTakesTheSelectedRowsAlbumAndTheEntryOnlyWithoutASelection) {
    struct Case {
        const char* what;
        // Runs between the click on row a, which fills the entry, and the click on the delete
        // button.
        std::function<void()> before_delete;
        std::vector<std::string> rows;
        std::vector<std::string> exported;
    };
    const std::vector<Case> cases = {
        // The entry edited to another album's name: the selected row's album still goes.
        {"row a selected, entry edited to b", [&] { type_name("b"); }, {"b"}, {row("b", 2)}},
        {"row a selected, entry edited to a name of no album",
         [&] { type_name("zzz"); },
         {"b"},
         {row("b", 2)}},
        // Selecting the entry's text takes the list's selection away (Tk's exported selection);
        // then the entry names the album and no row goes.
        {"no row selected, entry reads a",
         [&] {
             keys({"<Control-Key-slash>"});
             // A failed ASSERT here leaves only the lambda; the case itself would go on to the
             // delete.
             ASSERT_TRUE(selection().empty());
         },
         {"a", "b"},
         {row("b", 2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        create("a");
        drag(app->thumbnail_canvas(), app->photo_strip(), 0, viewer_point());
        create("b");
        drag(app->thumbnail_canvas(), app->photo_strip(), 0, viewer_point());
        click_row(0);
        ASSERT_EQ(entry(), "a");
        c.before_delete();
        click(app->editable_listbox().delete_button);

        EXPECT_EQ(rows(), c.rows);
        // In all three cases it is album a that is emptied: its p1 joins p3, while p2 stays in b.
        EXPECT_EQ(strip(app->photo_strip()), (std::vector<std::string>{p(3), p(1)}));
        EXPECT_EQ(app->all_photoes(), (std::vector<std::string>{p(3), p(1)}));
        EXPECT_TRUE(app->album_strip().shown().empty());
        // Both names remain in the data whichever rows are left, because a delete empties an album
        // without removing it.
        EXPECT_EQ(app->album_data().names(), (std::vector<std::string>{"a", "b"}));
        EXPECT_TRUE(app->album_data().find("a")->empty());
        EXPECT_EQ(exported_rows(), c.exported);
    }
}

TEST_F(AlbumTest, AnImportWhileAlbumsAreListedLeavesNothingHiddenToExportOrBrowse) {
    for (bool save : {true, false}) {
        SCOPED_TRACE(save ? "saved first" : "not saved");
        TearDown();
        SetUp();
        const auto more = dir->path() / "more";
        const std::vector<std::string> q = {write_photo("more/q1.jpg", 40, 30),
                                            write_photo("more/q2.jpg", 41, 30)};
        create("a");
        // Index 1 is p2, the photo that the saved workbook must list.
        drag(app->thumbnail_canvas(), app->photo_strip(), 1, viewer_point());
        answer_okcancel(save);
        const std::string saved = (dir->path() / "saved.xlsx").string();
        // Queued only when the save dialog will come up. An unused path would stay at the head of
        // the queue and be taken by exported_rows below in place of its own.
        if (save)
            answer_save(saved);
        answer_directory(more.string());
        menu("打开相片");
        app->join_imports_while_pumping();
        settle();

        if (save) {
            auto r =
                testing_support::run_python("import openpyxl, sys\n"
                                            "ws = openpyxl.load_workbook(sys.argv[1])['Sheet']\n"
                                            "print(ws['B2'].value, ws['C2'].value, ws.max_row)\n",
                                            {saved});
            // max_row 2 means the header and one photo, so the workbook was written with the
            // album's content from before the import.
            EXPECT_EQ(r.output, "a a/p2.jpg 2\n");
        }
        // The window is cleared whether or not the selection was saved: the album goes, and so do
        // p1 and p3, which were still in the strip.
        EXPECT_TRUE(rows().empty());
        EXPECT_TRUE(app->album_data().empty());
        EXPECT_EQ(app->all_photoes(), q);
        EXPECT_EQ(strip(app->photo_strip()), q);
        EXPECT_TRUE(exported_rows().empty());

        // Browsing stays within the strip: nothing before q1, nothing after q2.
        auto& v = app->display_convas();
        show(0);
        ASSERT_EQ(v.image_path(), q[0]);
        click(v.controls().pre_button);
        EXPECT_EQ(v.image_path(), q[0]);
        click(v.controls().next_button);
        EXPECT_EQ(v.image_path(), q[1]);
        click(v.controls().next_button);
        EXPECT_EQ(v.image_path(), q[1]);
    }
}

TEST_F(AlbumTest, AShowRunningWhenTheLastPhotoGoesIntoAnAlbumEnds) {
    auto& v = app->display_convas();
    create("a");
    drag(app->thumbnail_canvas(), app->photo_strip(), 0, viewer_point());
    // p1 is already in the album, so index 0 is p2.
    show(0);
    ASSERT_EQ(v.image_path(), p(2));
    click(v.controls().autoplay_btn);
    // Starting the show moves on at once, without waiting for the first timer.
    ASSERT_EQ(v.image_path(), p(3));
    ASSERT_EQ(v.controls().autoplay_btn.cget("-text"), "Suspend");
    // The scripts of the pending timers, by id.
    auto timers = [&] {
        std::map<std::string, std::string> out;
        // "after info" alone lists the ids of the pending timers; with an id it gives the script
        // and the kind, of which the first is kept.
        for (auto& t : tk::to_list(in(), in().call("after", "info")))
            out[t.str()] = tk::to_list(in(), in().call("after", "info", t)).at(0).str();
        return out;
    };
    const std::string timer = *v.play_id();
    // The script is kept besides the id because a step that scheduled itself again would get a new
    // id but run the same script.
    const std::string step = timers().at(timer);
    // Two drops take far less than the show's second, so its next step finds the list empty.
    drag(app->thumbnail_canvas(), app->photo_strip(), 0, viewer_point());
    drag(app->thumbnail_canvas(), app->photo_strip(), 0, viewer_point());
    ASSERT_TRUE(app->all_photoes().empty());
    // Guards the test itself: had the step run while photos were still listed, the end of the show
    // on an empty list would not be what is tested.
    ASSERT_TRUE(timers().count(timer)) << "the show's step ran before the drops ended";

    EXPECT_TRUE(wait_for([&] { return v.controls().autoplay_btn.cget("-text") == "Play"; }, 5));
    EXPECT_FALSE(v.play_id());
    EXPECT_FALSE(v.isPlay());
    // No pending timer may still carry the step's script, whatever its id.
    for (const auto& [id, script] : timers())
        EXPECT_NE(script, step) << id;
    EXPECT_EQ(*app->album_data().find("a"), (std::vector<std::string>{p(1), p(2), p(3)}));
    // The next press starts nothing: there is nothing to show.
    click(v.controls().autoplay_btn);
    EXPECT_EQ(v.controls().autoplay_btn.cget("-text"), "Play");
    EXPECT_FALSE(v.play_id());
}

TEST_F(AlbumTest, RenameAndDeleteWithAnEmptyListDoNothing) {
    // The entry holds a name, but there is neither a row nor an album for it to act on.
    set_entry("A");
    app->editable_listbox().rename_item();
    app->editable_listbox().delete_item();
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(app->album_data().empty());
    EXPECT_EQ(app->all_photoes().size(), 3u);
}

TEST_F(AlbumTest, ClickOnlyShowsThePhoto) {
    create("A");
    auto& canvas = app->thumbnail_canvas();
    // Press and release on the same thumbnail.
    auto& t = app->photo_strip().shown().at(1);
    auto c = tk::to_list(in(), canvas("coords", t->item()));
    int x =
        static_cast<int>(tk::to_double(in(), c[0]) - tk::to_double(in(), canvas("canvasx", 0))) +
        30;
    int y = 30;
    // Press and release are sent one by one here instead of through click, so that the drag data
    // can be checked between them.
    int rx = canvas.winfo("rootx") + x, ry = canvas.winfo("rooty") + y;
    press(canvas.path(), x, y, rx, ry);
    EXPECT_EQ(app->_drag_data().at("image_path"), p(2));
    release(canvas.path(), x, y, rx, ry);
    EXPECT_EQ(app->all_photoes().size(), 3u);
    EXPECT_TRUE(app->album_data().find("A")->empty());
    // The release clears the drag data even when nothing was dropped, so the next press starts
    // from an empty state.
    EXPECT_TRUE(app->_drag_data().empty());
}

TEST_F(AlbumTest, DropOnTheViewerMovesIntoTheSelectedAlbumAndBack) {
    create("A");
    drag(app->thumbnail_canvas(), app->photo_strip(), 1, viewer_point());
    EXPECT_EQ(app->all_photoes(), (std::vector<std::string>{p(1), p(3)}));
    EXPECT_EQ(strip(app->photo_strip()), (std::vector<std::string>{p(1), p(3)}));
    EXPECT_EQ(*app->album_data().find("A"), std::vector<std::string>{p(2)});
    EXPECT_EQ(strip(app->album_strip()), std::vector<std::string>{p(2)});
    EXPECT_EQ(app->photo_frame_labels().size(), 3u); // the destroyed one stays listed
    // The list of labels keeps its old indices: entry 1 is still p2's destroyed label, whereas
    // shown() has already closed the gap.
    EXPECT_TRUE(app->photo_frame_labels()[1]->destroyed());

    drag(app->thumbnail_cur_canvas(), app->album_strip(), 0, viewer_point());
    // A drop back appends p2 at the end rather than between p1 and p3.
    EXPECT_EQ(app->all_photoes(), (std::vector<std::string>{p(1), p(3), p(2)}));
    EXPECT_EQ(strip(app->photo_strip()), (std::vector<std::string>{p(1), p(3), p(2)}));
    EXPECT_TRUE(app->album_data().find("A")->empty());
    EXPECT_TRUE(app->album_strip().shown().empty());
}

TEST_F(AlbumTest, DropWithNoAlbumSelectedChangesNothing) {
    create("A");
    // Takes away the selection that create made; the album still exists, but the drop has no
    // target.
    app->album_listbox()("selection", "clear", 0, "end");
    drag(app->thumbnail_canvas(), app->photo_strip(), 0, viewer_point());
    EXPECT_EQ(app->all_photoes().size(), 3u);
    EXPECT_TRUE(app->album_data().find("A")->empty());
}

TEST_F(AlbumTest, ReleasesOverAnythingButTheViewerChangeNothing) {
    create("A");
    std::vector<std::pair<std::string, std::pair<int, int>>> targets = {
        {"album strip", centre_of(app->thumbnail_cur_canvas().path())},
        {"album list", centre_of(app->album_listbox().path())},
        {"photo strip", centre_of(app->thumbnail_canvas().path())},
        {"outside the window", {app->root().winfo("rootx") + app->root().winfo("width") + 50, 5}},
    };
    // The viewer's own buttons lie within its area but are separate widgets, so a release over one
    // of them does not count as a release on the viewer.
    for (auto& child :
         tk::to_list(in(), in().call("winfo", "children", app->display_convas().widget().path()))) {
        if (in().call("winfo", "class", child).str() == "Button")
            targets.push_back({"viewer button " + child.str(), centre_of(child.str())});
    }
    for (auto& [what, point] : targets) {
        SCOPED_TRACE(what);
        // Nothing moves in any pass, so index 0 is p1 for every target.
        drag(app->thumbnail_canvas(), app->photo_strip(), 0, point);
        EXPECT_EQ(app->all_photoes().size(), 3u);
        EXPECT_TRUE(app->album_data().find("A")->empty());
    }
}

TEST_F(AlbumTest, APhotoImportedTwiceDroppedTwiceIsListedTwice) {
    // With no album yet, the second import adds to the strip: p1 p2 p3 p1 p2 p3. An import with an
    // album listed would clear the window first, as tested above, so A is created only afterwards.
    answer_directory((dir->path() / "pics").string());
    app->load_all_photo();
    app->join_imports_while_pumping();
    create("A");
    drag(app->thumbnail_canvas(), app->photo_strip(), 0, viewer_point());
    // p1's second thumbnail is now at index 2 (p2, p3, p1, p2, p3).
    drag(app->thumbnail_canvas(), app->photo_strip(), 2, viewer_point());
    EXPECT_EQ(*app->album_data().find("A"), (std::vector<std::string>{p(1), p(1)}));
    EXPECT_EQ(strip(app->album_strip()), (std::vector<std::string>{p(1), p(1)}));
}

TEST_F(AlbumTest, HostileAlbumNamesAreListedRenamedDroppedAndDeleted) {
    // Names made of characters that Tcl or Tk treats specially: command and variable substitution,
    // an unbalanced brace, a backslash and a semicolon, quotes and the percent sign of bindings,
    // plus text outside ASCII. Each must come back unchanged from the list, the entry and the
    // data.
    const std::vector<std::string> names = {"[exec touch X]", "$x",      "{",        "a\\b;c",
                                            "say \"hi\"",     "100% %W", "中文相册", "📷 emoji"};
    for (auto& n : names)
        create(n);
    EXPECT_EQ(rows(), names);
    EXPECT_EQ(app->album_data().names(), names);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        select(static_cast<int>(i));
        EXPECT_EQ(entry(), names[i]);
        set_entry(names[i] + " [renamed]");
        app->editable_listbox().rename_item();
        // Row i can be used all through the loop because a rename keeps the row in place, although
        // the album moves to the end of the data.
        EXPECT_EQ(rows()[i], names[i] + " [renamed]");
        EXPECT_TRUE(app->album_data().contains(names[i] + " [renamed]"));
    }
    select(0);
    drag(app->thumbnail_canvas(), app->photo_strip(), 0, viewer_point());
    EXPECT_EQ(*app->album_data().find("[exec touch X] [renamed]"), std::vector<std::string>{p(1)});
    app->editable_listbox().delete_item();
    EXPECT_EQ(app->all_photoes().size(), 3u);
    // Had the first name been evaluated as a script, touch would have left a file X in the working
    // folder.
    EXPECT_FALSE(fs::exists(dir->path() / "X"));
}

} // namespace
