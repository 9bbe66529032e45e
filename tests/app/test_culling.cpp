// Culling from the keyboard: number keys put the shown photo into an album, Control-z takes
// moves between the photo strip and the albums back. Driven with real key and pointer events.
#include "app_fixture.h"
#include "support/test_access.h"

#include "journal/SelectionJournal.h"
#include "journal/selection.h"
#include "widgets/AlbumRowNumbers.h"
#include "widgets/EditableListbox.h"
#include "widgets/ImageCanvas.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

// The bell is counted instead of rung.
constexpr const char* counting_bell = R"tcl(
set ::test::bells 0
proc bell {args} { incr ::test::bells }
)tcl";

class CullingTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        in().eval_constant(counting_bell);
        import_pics();
    }
    void import_pics() {
        auto f = dir->path() / "pics";
        if (!fs::exists(f))
            for (int i = 1; i <= 4; ++i)
                write_photo("pics/p" + std::to_string(i) + ".JPG", 80, 60);
        answer_directory(f.string());
        app->load_all_photo();
        app->join_imports_while_pumping();
        settle();
    }
    std::string p(int i) {
        return (dir->path() / "pics" / ("p" + std::to_string(i) + ".JPG")).string();
    }
    void create(const std::string& name) {
        answer_string(name);
        app->create_album();
    }
    void show(int i) { app->display_convas().load_image(p(i)); }
    // A new window for the next case of a table.
    void restart() {
        TearDown();
        SetUp();
    }
    // A real key event on `target`, which has the focus, with the modifier `state` (X's mask:
    // 2 Caps Lock, 4 Control, 16 Num Lock here).
    void key(const std::string& target, const char* event, int state = 0) {
        in().call("focus", "-force", target);
        in().update();
        if (state)
            in().call("event", "generate", target, event, "-state", state);
        else
            in().call("event", "generate", target, event);
        in().update();
    }
    void key(const char* event, int state = 0) { key(canvas(), event, state); }
    std::string canvas() { return app->display_convas().widget().path(); }
    std::string shown() { return app->display_convas().image_path(); }
    int bells() { return tk::to_int(in(), in().call("set", "::test::bells")); }
    std::vector<std::string> selection() {
        std::vector<std::string> out;
        for (auto& r : tk::to_list(in(), app->album_listbox()("curselection")))
            out.push_back(r.str());
        return out;
    }
    std::string entry() { return app->editable_listbox().nameEntry("get").str(); }
    // File stems, space-separated.
    static std::string stems(const std::vector<std::string>& paths) {
        std::string out;
        for (auto& x : paths)
            out += (out.empty() ? "" : " ") + fs::path(x).stem().string();
        return out;
    }
    // The album's photos by stem, "-" when there is no such album.
    std::string album(const std::string& name) {
        auto* photos = app->album_data().find(name);
        return photos ? stems(*photos) : "-";
    }
    // The paths of a strip in the order the user sees them, once the strip has settled; also
    // checks that they stand one cell apart from the start, with no gap and no overlap.
    std::vector<std::string> on_screen(const tk::Widget& canvas, ThumbnailStrip& s, bool across) {
        in().call("update", "idletasks");
        std::vector<std::pair<double, std::string>> at;
        for (auto& t : s.shown()) {
            auto c = tk::to_list(in(), canvas("coords", t->item()));
            at.emplace_back(tk::to_double(in(), c.at(across ? 0 : 1)), t->image_path());
        }
        std::sort(at.begin(), at.end());
        std::vector<std::string> out;
        for (size_t i = 0; i < at.size(); ++i) {
            if (i > 0) {
                EXPECT_DOUBLE_EQ(at[i].first - at[i - 1].first, at[1].first - at[0].first);
            }
            out.push_back(at[i].second);
        }
        return out;
    }
    std::vector<std::string> photo_strip() {
        return on_screen(app->thumbnail_canvas(), app->photo_strip(), true);
    }
    std::vector<std::string> album_strip() {
        return on_screen(app->thumbnail_cur_canvas(), app->album_strip(), false);
    }
    // Everything the user can see change, as one comparable text.
    std::string state() {
        std::string s = "strip: " + stems(app->all_photoes());
        s += " | on screen: " + stems(photo_strip());
        for (auto& [name, photos] : app->album_data().entries())
            s += " | " + name + ": " + stems(photos);
        return s + " | album strip: " + stems(album_strip());
    }
};

TEST_F(CullingTest, NumberKeys) {
    struct Case {
        const char* what;
        int albums;      // A, then B: the last one made is selected
        int show;        // the photo shown before the key, 0 for none
        bool from_album; // then shown again from the album strip, after a key 1 put it there
        const char* event;
        int state; // of the key event (16: Num Lock)
        // Afterwards, by file stem: albums A and B ("-": no such album), all_photoes, the
        // viewer, the selected row, the bells.
        std::string a, b, strip, viewer, selected;
        int bells;
    };
    const std::vector<Case> cases = {
        {"key 1, row 1 selected", 1, 2, false, "<Key-1>", 0, "p2", "-", "p1 p3 p4", "p3", "0", 0},
        {"key 1, row 2 selected", 2, 2, false, "<Key-1>", 0, "p2", "", "p1 p3 p4", "p3", "0", 0},
        {"keypad 2", 2, 1, false, "<Key-KP_2>", 16, "", "p1", "p2 p3 p4", "p2", "1", 0},
        {"key 3, two rows", 2, 2, false, "<Key-3>", 0, "", "", "p1 p2 p3 p4", "p2", "1", 1},
        {"the last photo", 1, 4, false, "<Key-1>", 0, "p4", "-", "p1 p2 p3", "p3", "0", 0},
        {"shown from the album strip", 1, 1, true, "<Key-1>", 0, "p1", "-", "p2 p3 p4", "p1", "0",
         1},
        {"no rows", 0, 1, false, "<Key-1>", 0, "-", "-", "p1 p2 p3 p4", "p1", "", 1},
        {"nothing shown", 1, 0, false, "<Key-1>", 0, "", "-", "p1 p2 p3 p4", "", "0", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        for (int i = 0; i < c.albums; ++i)
            create(i == 0 ? "A" : "B");
        if (c.show)
            show(c.show);
        if (c.from_album) {
            key("<Key-1>");
            // Pressed there, which shows it, and let go away from the viewer.
            drag(app->thumbnail_cur_canvas(), app->album_strip(), 0,
                 centre_of(app->album_listbox().path()));
        }
        key(c.event, c.state);
        EXPECT_EQ(album("A"), c.a);
        EXPECT_EQ(album("B"), c.b);
        EXPECT_EQ(stems(app->all_photoes()), c.strip);
        EXPECT_EQ(stems(photo_strip()), c.strip);
        EXPECT_EQ(stems({shown()}), c.viewer);
        EXPECT_EQ(stems(selection()), c.selected);
        EXPECT_EQ(bells(), c.bells);
        if (c.selected == "0") {
            EXPECT_EQ(stems(album_strip()), c.a); // the album strip shows the album keyed
        }
    }
}

TEST_F(CullingTest, KeyingEveryPhotoAwayEmptiesTheViewer) {
    create("A");
    show(1);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(shown(), p(i));
        key("<Key-1>");
    }
    EXPECT_EQ(album("A"), "p1 p2 p3 p4");
    EXPECT_TRUE(app->all_photoes().empty());
    EXPECT_TRUE(app->photo_strip().shown().empty());
    EXPECT_EQ(stems(album_strip()), "p1 p2 p3 p4");
    auto& v = app->display_convas();
    EXPECT_EQ(shown(), "");
    EXPECT_TRUE(v.image().empty());
    EXPECT_TRUE(tk::to_list(in(), v.widget()("find", "all")).empty());
    EXPECT_EQ(v.controls().mouse_wheel_label.cget("-text"), "0%");
    EXPECT_EQ(v.controls().width_label.cget("-text"), "W:");
    EXPECT_EQ(v.controls().height_label.cget("-text"), "H:");
    key("<Key-1>");
    EXPECT_EQ(bells(), 1);
}

// A re-import empties the viewer: the photo it showed before is no longer "shown", even when
// the same folder brings it back into the strip.
TEST_F(CullingTest, AfterAReImportANumberKeyMovesNothingTheViewerDoesNotShow) {
    create("A");
    show(1);
    key("<Key-1>");
    ASSERT_EQ(album("A"), "p1");
    answer_okcancel(false);
    import_pics();
    create("B");
    EXPECT_EQ(shown(), "");
    key("<Key-1>");
    EXPECT_EQ(album("B"), "");
    EXPECT_EQ(stems(app->all_photoes()), "p1 p2 p3 p4");
    EXPECT_EQ(bells(), 1);
    key("<Key-r>");
    EXPECT_TRUE(tk::to_list(in(), app->display_convas().widget()("find", "all")).empty());
}

TEST_F(CullingTest, TypingInTheNameEntryTypesDigitsAndUndoesNothing) {
    create("A");
    show(2);
    key(canvas(), "<Key-1>");
    const std::string before = state();
    const std::string e = app->editable_listbox().nameEntry.path();
    key(e, "<Key-2>");
    key(e, "<Key-1>");
    key(e, "<Control-Key-z>");
    EXPECT_EQ(entry(), "A21");
    EXPECT_EQ(state(), before);
    EXPECT_EQ(shown(), p(3));
    EXPECT_EQ(bells(), 0);

    // A press on a thumbnail, or on the viewer, takes the keys back from the entry.
    struct Back {
        const char* what;
        std::function<void()> press;
        const char* moved;
    };
    const std::vector<Back> backs = {
        {"thumbnail",
         [&] {
             // Let go away from the viewer: a click, no drop.
             drag(app->thumbnail_canvas(), app->photo_strip(), 0,
                  centre_of(app->album_listbox().path()));
         },
         "p2 p1"},
        {"viewer",
         [&] {
             auto [x, y] = viewer_point();
             auto& v = app->display_convas().widget();
             press(v.path(), x - v.winfo("rootx"), y - v.winfo("rooty"), x, y);
             release(v.path(), x - v.winfo("rootx"), y - v.winfo("rooty"), x, y);
         },
         "p2 p1 p3"},
    };
    for (const auto& b : backs) {
        SCOPED_TRACE(b.what);
        in().call("focus", "-force", e);
        in().update();
        b.press();
        in().call("event", "generate", e, "<Key-1>"); // where the focus was
        in().update();
        EXPECT_EQ(album("A"), b.moved);
        EXPECT_EQ(entry(), "A21"); // the digit went to the photos, not into the entry
    }
}

TEST_F(CullingTest, UndoPutsThePhotoBackInItsPlace) {
    struct Case {
        const char* what;
        std::function<void()> move;
        int viewer; // the photo shown after the undo
    };
    const std::vector<Case> cases = {
        {"a key move",
         [&] {
             show(2);
             key("<Key-1>");
         },
         2},
        {"a drop into the album",
         [&] { drag(app->thumbnail_canvas(), app->photo_strip(), 1, viewer_point()); }, 3},
        {"a drop back to the strip",
         [&] { drag(app->thumbnail_cur_canvas(), app->album_strip(), 0, viewer_point()); }, 1},
        {"with Caps Lock on",
         [&] {
             show(4);
             key("<Key-1>");
         },
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        create("A");
        // Album A holds p1 (the move back to the strip takes it from there).
        show(1);
        key("<Key-1>");
        const std::string before = state();
        c.move();
        ASSERT_NE(state(), before);
        key("<Control-Key-z>", std::string(c.what) == "with Caps Lock on" ? 2 | 4 : 0);
        EXPECT_EQ(state(), before);
        EXPECT_EQ(shown(), p(c.viewer));
        EXPECT_EQ(bells(), 0);
    }
}

TEST_F(CullingTest, RedoMakesTheUndoneMoveAgainUntilANewMoveIsMade) {
    struct Redo {
        const char* what;
        const char* event;
        int state;
    };
    // Control-Shift-z (X reports the shifted key as "Z") and Control-y, also with Caps Lock.
    const Redo redo_keys[] = {{"Control-Shift-z", "<Control-Shift-Key-Z>", 4 | 1},
                              {"Control-y", "<Control-Key-y>", 0},
                              {"Control-y with Caps Lock", "<Control-Key-Y>", 4 | 2}};
    struct Case {
        const char* what;
        std::function<void()> move;
    };
    const std::vector<Case> cases = {
        {"a key move",
         [&] {
             show(2);
             key("<Key-1>");
         }},
        {"a drop into the album",
         [&] { drag(app->thumbnail_canvas(), app->photo_strip(), 1, viewer_point()); }},
        {"a drop back to the strip",
         [&] { drag(app->thumbnail_cur_canvas(), app->album_strip(), 0, viewer_point()); }},
    };
    for (const auto& r : redo_keys)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(r.what) + ", " + c.what);
            restart();
            create("A");
            show(1);
            key("<Key-1>");
            c.move();
            const std::string after = state();
            const std::string shown_after = shown();
            key("<Control-Key-z>");
            ASSERT_NE(state(), after);
            key(r.event, r.state);
            EXPECT_EQ(state(), after);
            EXPECT_EQ(shown(), shown_after);
            EXPECT_EQ(bells(), 0);
            // Undo and redo again, both moves: the history is whole.
            key("<Control-Key-z>");
            key("<Control-Key-z>");
            key(r.event, r.state);
            key(r.event, r.state);
            EXPECT_EQ(state(), after);
            EXPECT_EQ(bells(), 0);
            // Nothing undone: redo rings and changes nothing.
            key(r.event, r.state);
            EXPECT_EQ(state(), after);
            EXPECT_EQ(bells(), 1);
        }
}

TEST_F(CullingTest, ANewMoveAfterAnUndoLeavesNothingToRedo) {
    create("A");
    show(1);
    key("<Key-1>");
    key("<Control-Key-z>");
    show(3);
    key("<Key-1>");
    const std::string after = state();
    key("<Control-Key-y>");
    EXPECT_EQ(state(), after);
    EXPECT_EQ(bells(), 1);
    EXPECT_EQ(album("A"), "p3");
}

TEST_F(CullingTest, EachAlbumRowShowsItsKeyAndItsCountBesideIt) {
    // What the numbers beside the rows say, one text per row, and the rows' own texts.
    auto numbers = [&] {
        std::string out;
        const auto& w = app->row_numbers().widget();
        for (auto& t : tk::to_list(in(), w("get", 0, "end")))
            out += (out.empty() ? "" : " | ") + t.str();
        return out;
    };
    auto rows = [&] {
        std::string out;
        for (auto& t : tk::to_list(in(), app->album_listbox()("get", 0, "end")))
            out += (out.empty() ? "" : " | ") + t.str();
        return out;
    };
    create("A");
    create("B");
    EXPECT_EQ(numbers(), "1 · 0 | 2 · 0");
    show(1);
    key("<Key-1>");
    key("<Key-1>");
    key("<Key-2>");
    EXPECT_EQ(numbers(), "1 · 2 | 2 · 1");
    key("<Control-Key-z>");
    EXPECT_EQ(numbers(), "1 · 2 | 2 · 0");
    key("<Control-Key-y>");
    EXPECT_EQ(numbers(), "1 · 2 | 2 · 1");
    // A drop back to the strip.
    app->album_listbox()("selection", "clear", 0, "end");
    app->album_listbox()("selection", "set", 0);
    app->load_album_thumbnails();
    drag(app->thumbnail_cur_canvas(), app->album_strip(), 0, viewer_point());
    EXPECT_EQ(numbers(), "1 · 1 | 2 · 1");
    // Rename onto B joins the two albums; the rows keep their names as text.
    app->editable_listbox().nameEntry("delete", 0, "end");
    app->editable_listbox().nameEntry("insert", 0, "B");
    app->editable_listbox().rename_item();
    EXPECT_EQ(rows(), "B | B");
    EXPECT_EQ(numbers(), "1 · 2 | 2 · 2");
    app->album_listbox()("selection", "clear", 0, "end");
    app->album_listbox()("selection", "set", 1);
    app->load_album_thumbnails();
    app->editable_listbox().delete_item();
    EXPECT_EQ(numbers(), "1 · 0");
    // Past the ninth row there is no key.
    for (int i = 2; i <= 10; ++i)
        create("C" + std::to_string(i));
    EXPECT_EQ(numbers().substr(numbers().rfind('|') + 2), "· 0");

    // A press on the numbers selects the row beside it.
    const auto& w = app->row_numbers().widget();
    auto bbox = tk::to_list(in(), w("bbox", 1));
    ASSERT_EQ(bbox.size(), 4u);
    const int y = tk::to_int(in(), bbox[1]) + 2;
    press(w.path(), 5, y, w.winfo("rootx") + 5, w.winfo("rooty") + y);
    release(w.path(), 5, y, w.winfo("rootx") + 5, w.winfo("rooty") + y);
    EXPECT_EQ(selection(), std::vector<std::string>{"1"});
    EXPECT_EQ(tk::to_list(in(), w("curselection")).size(), 1u);
}

// The photo a number key moved is still held fitted, and so is the one shown after it: Control-z
// and then Right show both again without decoding either, pixel for pixel as before. A photo
// changed on disk meanwhile is decoded anew.
TEST_F(CullingTest, UndoShowsTheHeldPictureWithoutADecode) {
    struct Case {
        const char* what;
        int width; // of p2 to p4
        int height;
        bool changed; // p2 is saved anew between the key and the undo
    };
    const Case cases[] = {
        {"a small photo, held with its full picture", 80, 60, false},
        // First shown approximate, then exact once the worker's full decode is in.
        {"a camera photo, held fitted", 3000, 2000, false},
        {"a photo changed on disk meanwhile", 80, 60, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        for (int i = 2; i <= 4; ++i)
            write_photo("pics/p" + std::to_string(i) + ".JPG", c.width, c.height,
                        {40.0 * i, 120, 200});
        create("A");
        auto& viewer = app->display_convas();
        // Each step waits for the worker, so that the counts below are all it will decode.
        auto settle = [&](int ahead) {
            ASSERT_TRUE(
                wait_for([&] { return viewer.prepared(p(ahead)) && !viewer.full_pending(); }, 10));
        };
        show(2);
        settle(3);
        const cv::Mat before = viewer.image().clone();
        key("<Key-1>");
        ASSERT_EQ(shown(), p(3));
        settle(4);
        const cv::Mat next_before = viewer.image().clone();
        if (c.changed) {
            // A new version of the file (another inode), as a photo editor saves one.
            const std::string other = write_photo("p2 new.JPG", 80, 60, {200, 20, 20});
            fs::rename(other, p(2));
        }
        const unsigned fitted = viewer.decodes().fitted;
        key("<Control-Key-z>");
        ASSERT_EQ(shown(), p(2));
        EXPECT_EQ(viewer.decodes().fitted, fitted + (c.changed ? 1 : 0));
        if (!c.changed) {
            EXPECT_EQ(cv::norm(viewer.image(), before, cv::NORM_INF), 0);
        } else {
            EXPECT_GT(cv::norm(viewer.image(), before, cv::NORM_INF), 0);
        }
        key("<Key-Right>");
        ASSERT_EQ(shown(), p(3));
        EXPECT_EQ(viewer.decodes().fitted, fitted + (c.changed ? 1 : 0));
        EXPECT_EQ(cv::norm(viewer.image(), next_before, cv::NORM_INF), 0);
    }
}

TEST_F(CullingTest, UndosInARowRestoreTheExactOrderWithThePhotosImportedTwice) {
    import_pics(); // no album yet, so the same photos join the strip a second time
    ASSERT_EQ(stems(app->all_photoes()), "p1 p2 p3 p4 p1 p2 p3 p4");
    create("A");
    create("B");
    const std::string before = state();
    const auto strip_before = photo_strip();

    show(3);
    key("<Key-2>");                                                       // the first p3 into B
    drag(app->thumbnail_canvas(), app->photo_strip(), 4, viewer_point()); // a p2 into B
    show(1);
    key("<Key-1>");                                                           // the first p1 into A
    drag(app->thumbnail_cur_canvas(), app->album_strip(), 0, viewer_point()); // p1 back from A
    EXPECT_EQ(stems(app->all_photoes()), "p4 p1 p2 p3 p4 p1");
    EXPECT_EQ(album("A"), "");
    EXPECT_EQ(album("B"), "p3 p2");

    for (int i = 0; i < 4; ++i)
        key("<Control-Key-z>");
    EXPECT_EQ(state(), before);
    EXPECT_EQ(photo_strip(), strip_before);
    EXPECT_EQ(bells(), 0);
    key("<Control-Key-z>"); // the history is used up
    EXPECT_EQ(bells(), 1);
    EXPECT_EQ(state(), before);
}

TEST_F(CullingTest, UndoThatCannotBeDoneRingsAndChangesNothing) {
    struct Case {
        const char* what;
        std::function<void()> after_move;
    };
    const std::vector<Case> cases = {
        {"empty history", [&] { TestAccess::moves(*app).clear(); }},
        {"album deleted", [&] { app->editable_listbox().delete_item(); }},
        {"album renamed away",
         [&] {
             app->editable_listbox().nameEntry("delete", 0, "end");
             app->editable_listbox().nameEntry("insert", 0, "C");
             app->editable_listbox().rename_item();
         }},
        {"window cleared by an import after the selection was saved",
         [&] {
             answer_okcancel(true);
             answer_save((dir->path() / "saved.xlsx").string());
             import_pics();
             create("A");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        create("A");
        show(2);
        key("<Key-1>");
        c.after_move();
        const std::string before = state();
        const std::string viewer = shown();
        key("<Control-Key-z>");
        EXPECT_EQ(bells(), 1);
        EXPECT_EQ(state(), before);
        EXPECT_EQ(shown(), viewer);
        EXPECT_TRUE(app->moves().empty());
    }
}

TEST_F(CullingTest, AMoveThatCannotBeUndoneLeavesTheHistoryAndTheOneBeforeItStillUndoes) {
    create("A");
    create("B");
    show(1);
    key("<Key-1>"); // p1 into A
    show(2);
    key("<Key-2>"); // p2 into B, then B goes
    app->editable_listbox().delete_item();
    const std::string after_delete = state();
    key("<Control-Key-z>");
    EXPECT_EQ(bells(), 1);
    EXPECT_EQ(state(), after_delete);
    key("<Control-Key-z>");
    EXPECT_EQ(bells(), 1);
    EXPECT_EQ(album("A"), "");
    EXPECT_EQ(stems(app->all_photoes()), "p1 p3 p4 p2");
}

TEST_F(CullingTest, TheExportAfterKeysAndUndosWritesWhatTheAlbumsShow) {
    create("A");
    create("B");
    show(1);
    key("<Key-1>");         // p1 into A, p2 shown
    key("<Key-2>");         // p2 into B, p3 shown
    key("<Key-1>");         // p3 into A, p4 shown
    key("<Control-Key-z>"); // p3 back
    key("<Key-2>");         // p3 into B, p4 shown
    key("<Key-1>");         // p4 into A
    key("<Control-Key-z>"); // p4 back
    key("<Control-Key-z>"); // p3 back
    show(4);
    key("<Key-2>"); // p4 into B

    // What the user sees: each row's album strip.
    std::vector<std::string> seen;
    for (int row = 0; row < 2; ++row) {
        app->album_listbox()("selection", "clear", 0, "end");
        app->album_listbox()("selection", "set", row);
        app->load_album_thumbnails();
        const std::string name = app->album_listbox()("get", row).str();
        for (auto& x : album_strip())
            seen.push_back(name + " " + name + "/" + fs::path(x).filename().string());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"A A/p1.JPG", "B B/p2.JPG", "B B/p4.JPG"}));

    const std::string xlsx = (dir->path() / "out.xlsx").string();
    answer_save(xlsx);
    app->generate_xlsx();
    auto r = testing_support::run_python("import openpyxl, sys\n"
                                         "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                                         "for row in ws.iter_rows(min_row=2):\n"
                                         "    print(row[1].value, row[2].value)\n",
                                         {xlsx});
    ASSERT_EQ(r.status, 0) << r.output;
    std::string expected;
    for (auto& s : seen)
        expected += s + "\n";
    EXPECT_EQ(r.output, expected);
}

TEST_F(CullingTest, KeyMovesAndUndosReachTheSelectionJournal) {
    create("A");
    show(1);
    for (const char* event : {"<Key-1>", "<Control-Key-z>"}) {
        SCOPED_TRACE(event);
        const auto before = app->journal().written();
        key(event);
        app->journal().flush();
        EXPECT_GT(app->journal().written(), before);
        EXPECT_EQ(
            journal::decode(testing_support::read_file((dir->path() / "selection.json").string())),
            app->selection_snapshot());
    }
    EXPECT_EQ(album("A"), "");
}

TEST(MoveHistoryBound, KeepsTheNewestMovesNewestFirstAndPixelsOnlyForTheNewest) {
    MoveHistory h(100, 10);
    auto pixels = std::make_shared<const std::vector<unsigned char>>(3, 0);
    for (size_t i = 0; i < 150; ++i)
        h.push({.photo = "p" + std::to_string(i), .album = "A", .strip_pixels = pixels});
    EXPECT_EQ(h.size(), 100u);
    EXPECT_EQ(pixels.use_count(), 11); // ours and the newest ten
    for (size_t i = 150; i-- > 50;) {
        auto m = h.pop();
        EXPECT_EQ(m->photo, "p" + std::to_string(i));
        EXPECT_EQ(m->strip_pixels != nullptr, i >= 140) << i;
    }
    EXPECT_FALSE(h.pop());
    EXPECT_GE(MoveHistory().capacity(), 100u);

    // A preview refined while its photo is in an album: the move takes the exact pixels back.
    auto exact = std::make_shared<const std::vector<unsigned char>>(3, 1);
    h.push({.photo = "q", .album = "A", .strip_pixels = pixels});
    h.replace_pixels(pixels, exact);
    EXPECT_EQ(h.pop()->strip_pixels, exact);
}

} // namespace
