// Albums, the album editor and drag and drop between the strips, driven with real events.
#include "app_fixture.h"

#include "widgets/EditBox.h"
#include "widgets/ImageCanvas.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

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
    EXPECT_TRUE(d.find("B")->empty());
    d.rename("C", "C");
    EXPECT_EQ(d.names(), (std::vector<std::string>{"B", "C"}));
    d.erase("B");
    EXPECT_EQ(d.names(), (std::vector<std::string>{"C"}));
    d.erase("nope");
    EXPECT_EQ(d.size(), 1u);
}

class AlbumTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        auto f = dir->path() / "pics";
        fs::create_directories(f);
        for (auto n : {"p1.jpg", "p2.jpg", "p3.jpg"})
            write_photo(std::string("pics/") + n, 80, 60);
        answer_directory(f.string());
        app->load_all_photo();
        app->join_imports_while_pumping();
        pump(100);
    }
    std::string p(int i) {
        return (dir->path() / "pics" / ("p" + std::to_string(i) + ".jpg")).string();
    }
    void create(const std::string& name) {
        answer_string(name);
        app->create_album();
    }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (auto& r : tk::to_list(in(), app->album_listbox("get", 0, "end")))
            out.push_back(r.str());
        return out;
    }
    std::vector<std::string> selection() {
        std::vector<std::string> out;
        for (auto& r : tk::to_list(in(), app->album_listbox("curselection")))
            out.push_back(r.str());
        return out;
    }
    void select(int row) {
        app->album_listbox("selection", "clear", 0, "end");
        app->album_listbox("selection", "set", row);
        app->load_album_thumbnails();
    }
    std::vector<std::string> strip(ThumbnailStrip& s) {
        std::vector<std::string> out;
        for (auto& t : s.shown())
            out.push_back(t->image_path());
        return out;
    }
    std::string entry() { return app->editable_listbox->nameEntry("get").str(); }
    void set_entry(const std::string& text) {
        app->editable_listbox->nameEntry("delete", 0, "end");
        app->editable_listbox->nameEntry("insert", 0, text);
    }

    // Presses thumbnail `index` of a strip and releases it at a screen point.
    void drag(tk::Widget& canvas, ThumbnailStrip& s, size_t index, std::pair<int, int> to) {
        in().call("update", "idletasks");
        auto& t = s.shown().at(index);
        auto c = tk::to_list(in(), canvas("coords", t->item()));
        const double left = tk::to_double(in(), canvas("canvasx", 0));
        const double top = tk::to_double(in(), canvas("canvasy", 0));
        int x = static_cast<int>(tk::to_double(in(), c[0]) - left) + 30;
        int y = static_cast<int>(tk::to_double(in(), c[1]) - top) + 30;
        int rx = canvas.winfo("rootx") + x;
        int ry = canvas.winfo("rooty") + y;
        press(canvas.path(), x, y, rx, ry);
        release(canvas.path(), x, y, to.first, to.second);
    }
    std::pair<int, int> viewer_point() {
        // Away from the viewer's own buttons and labels.
        auto& v = app->display_convas->widget();
        return {v.winfo("rootx") + v.winfo("width") / 2, v.winfo("rooty") + v.winfo("height") / 3};
    }
};

TEST_F(AlbumTest, CreatingAThenBSelectsBWithAnEmptyStrip) {
    create("A");
    create("B");
    EXPECT_EQ(rows(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(selection(), std::vector<std::string>{"1"});
    EXPECT_EQ(entry(), "B");
    EXPECT_EQ(app->album_data.names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(app->album_strip->shown().empty());
    auto q = asked();
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q.back().command, "askstring");
    EXPECT_EQ(q.back().title, "New Album");
    EXPECT_EQ(q.back().message, "Enter name of new album");
}

TEST_F(AlbumTest, CreatingAnExistingNameEmptiesItInPlaceAndAnEmptyNameIsAnAlbum) {
    create("A");
    create("B");
    app->album_data.find("A")->push_back(p(1));
    create("A");
    EXPECT_EQ(rows(), (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_EQ(selection(), std::vector<std::string>{"2"});
    EXPECT_EQ(app->album_data.names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(app->album_data.find("A")->empty());
    create("");
    EXPECT_EQ(rows().back(), "");
    EXPECT_TRUE(app->album_data.contains(""));
}

TEST_F(AlbumTest, CancelledNameQueryAddsNothing) {
    answer_string(std::nullopt);
    app->create_album();
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(app->album_data.empty());
}

TEST_F(AlbumTest, RenameCases) {
    struct Case {
        const char* what;
        std::string new_name;
        std::vector<std::string> rows;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {"A to C", "C", {"C", "B"}, {"B", "C"}},
        {"without change", "A", {"A", "B"}, {"A", "B"}},
        {"A to B while B exists", "B", {"B", "B"}, {"B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        create("A");
        create("B");
        app->album_data.find("A")->push_back(p(1));
        app->album_data.find("B")->push_back(p(2));
        select(0);
        set_entry(c.new_name);
        app->editable_listbox->rename_item();
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(app->album_data.names(), c.order);
        EXPECT_TRUE(selection().empty());
        if (c.new_name == "B") {
            EXPECT_EQ(*app->album_data.find("B"), std::vector<std::string>{p(1)});
            EXPECT_EQ(app->all_photoes.size(), 3u); // B's former photo does not come back
        }
    }
}

TEST_F(AlbumTest, DeleteReturnsThePhotosToTheEndAndKeepsTheEmptyAlbum) {
    create("A");
    drag(app->thumbnail_canvas, *app->photo_strip, 0, viewer_point());
    drag(app->thumbnail_canvas, *app->photo_strip, 0, viewer_point());
    ASSERT_EQ(*app->album_data.find("A"), (std::vector<std::string>{p(1), p(2)}));
    EXPECT_EQ(app->all_photoes, std::vector<std::string>{p(3)});
    app->editable_listbox->delete_item();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(app->all_photoes, (std::vector<std::string>{p(3), p(1), p(2)}));
    EXPECT_EQ(strip(*app->photo_strip), (std::vector<std::string>{p(3), p(1), p(2)}));
    EXPECT_TRUE(app->album_strip->shown().empty());
    EXPECT_TRUE(app->album_data.contains("A"));
    EXPECT_TRUE(app->album_data.find("A")->empty());
}

TEST_F(AlbumTest, RenameAndDeleteWithAnEmptyListDoNothing) {
    set_entry("A");
    app->editable_listbox->rename_item();
    app->editable_listbox->delete_item();
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(app->album_data.empty());
    EXPECT_EQ(app->all_photoes.size(), 3u);
}

TEST_F(AlbumTest, ClickOnlyShowsThePhoto) {
    create("A");
    auto& canvas = app->thumbnail_canvas;
    // Press and release on the same thumbnail.
    auto& t = app->photo_strip->shown().at(1);
    auto c = tk::to_list(in(), canvas("coords", t->item()));
    int x =
        static_cast<int>(tk::to_double(in(), c[0]) - tk::to_double(in(), canvas("canvasx", 0))) +
        30;
    int y = 30;
    int rx = canvas.winfo("rootx") + x, ry = canvas.winfo("rooty") + y;
    press(canvas.path(), x, y, rx, ry);
    EXPECT_EQ(app->_drag_data["image_path"], p(2));
    release(canvas.path(), x, y, rx, ry);
    EXPECT_EQ(app->all_photoes.size(), 3u);
    EXPECT_TRUE(app->album_data.find("A")->empty());
    EXPECT_TRUE(app->_drag_data.empty());
}

TEST_F(AlbumTest, DropOnTheViewerMovesIntoTheSelectedAlbumAndBack) {
    create("A");
    drag(app->thumbnail_canvas, *app->photo_strip, 1, viewer_point());
    EXPECT_EQ(app->all_photoes, (std::vector<std::string>{p(1), p(3)}));
    EXPECT_EQ(strip(*app->photo_strip), (std::vector<std::string>{p(1), p(3)}));
    EXPECT_EQ(*app->album_data.find("A"), std::vector<std::string>{p(2)});
    EXPECT_EQ(strip(*app->album_strip), std::vector<std::string>{p(2)});
    EXPECT_EQ(app->photo_frame_labels.size(), 3u); // the destroyed one stays listed
    EXPECT_TRUE(app->photo_frame_labels[1]->destroyed());

    drag(app->thumbnail_cur_canvas, *app->album_strip, 0, viewer_point());
    EXPECT_EQ(app->all_photoes, (std::vector<std::string>{p(1), p(3), p(2)}));
    EXPECT_EQ(strip(*app->photo_strip), (std::vector<std::string>{p(1), p(3), p(2)}));
    EXPECT_TRUE(app->album_data.find("A")->empty());
    EXPECT_TRUE(app->album_strip->shown().empty());
}

TEST_F(AlbumTest, DropWithNoAlbumSelectedChangesNothing) {
    create("A");
    app->album_listbox("selection", "clear", 0, "end");
    drag(app->thumbnail_canvas, *app->photo_strip, 0, viewer_point());
    EXPECT_EQ(app->all_photoes.size(), 3u);
    EXPECT_TRUE(app->album_data.find("A")->empty());
}

TEST_F(AlbumTest, ReleasesOverAnythingButTheViewerChangeNothing) {
    create("A");
    std::vector<std::pair<std::string, std::pair<int, int>>> targets = {
        {"album strip", centre_of(app->thumbnail_cur_canvas.path())},
        {"album list", centre_of(app->album_listbox.path())},
        {"photo strip", centre_of(app->thumbnail_canvas.path())},
        {"outside the window", {app->root.winfo("rootx") + app->root.winfo("width") + 50, 5}},
    };
    for (auto& child :
         tk::to_list(in(), in().call("winfo", "children", app->display_convas->widget().path()))) {
        if (in().call("winfo", "class", child).str() == "Button")
            targets.push_back({"viewer button " + child.str(), centre_of(child.str())});
    }
    for (auto& [what, point] : targets) {
        SCOPED_TRACE(what);
        drag(app->thumbnail_canvas, *app->photo_strip, 0, point);
        EXPECT_EQ(app->all_photoes.size(), 3u);
        EXPECT_TRUE(app->album_data.find("A")->empty());
    }
}

TEST_F(AlbumTest, APhotoImportedTwiceDroppedTwiceIsListedTwice) {
    answer_directory((dir->path() / "pics").string());
    app->load_all_photo();
    app->join_imports_while_pumping();
    create("A");
    drag(app->thumbnail_canvas, *app->photo_strip, 0, viewer_point());
    // p1's second thumbnail is now at index 2 (p2, p3, p1, p2, p3).
    drag(app->thumbnail_canvas, *app->photo_strip, 2, viewer_point());
    EXPECT_EQ(*app->album_data.find("A"), (std::vector<std::string>{p(1), p(1)}));
    EXPECT_EQ(strip(*app->album_strip), (std::vector<std::string>{p(1), p(1)}));
}

TEST_F(AlbumTest, HostileAlbumNamesAreListedRenamedDroppedAndDeleted) {
    const std::vector<std::string> names = {"[exec touch X]", "$x",      "{",        "a\\b;c",
                                            "say \"hi\"",     "100% %W", "中文相册", "📷 emoji"};
    for (auto& n : names)
        create(n);
    EXPECT_EQ(rows(), names);
    EXPECT_EQ(app->album_data.names(), names);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        select(static_cast<int>(i));
        EXPECT_EQ(entry(), names[i]);
        set_entry(names[i] + " [renamed]");
        app->editable_listbox->rename_item();
        EXPECT_EQ(rows()[i], names[i] + " [renamed]");
        EXPECT_TRUE(app->album_data.contains(names[i] + " [renamed]"));
    }
    select(0);
    drag(app->thumbnail_canvas, *app->photo_strip, 0, viewer_point());
    EXPECT_EQ(*app->album_data.find("[exec touch X] [renamed]"), std::vector<std::string>{p(1)});
    app->editable_listbox->delete_item();
    EXPECT_EQ(app->all_photoes.size(), 3u);
    EXPECT_FALSE(fs::exists(dir->path() / "X"));
}

} // namespace
