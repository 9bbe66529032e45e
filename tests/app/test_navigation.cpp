// Knowing where one is: the caption on the viewer, the one framed cell and the strips following
// the shown photo, the wheel over the strips, Home and End, the key help, and the keys given
// back to the window. Driven with real key and pointer events.
#include "app_fixture.h"

#include "base/utf8.h"
#include "support/test_access.h"

#include "widgets/Caption.h"
#include "widgets/EditableListbox.h"
#include "widgets/HelpWindow.h"
#include "widgets/ImageCanvas.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

class NavigationTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        in().eval_constant("proc bell {args} {}");
    }
    void import(int count) {
        for (int i = 1; i <= count; ++i)
            write_photo("pics/" + stem(i) + ".JPG", 80, 60);
        answer_directory((dir->path() / "pics").string());
        app->load_all_photo();
        app->join_imports_while_pumping();
        settle();
    }
    // Named so that name order is number order.
    static std::string stem(int i) { return (i < 10 ? "p0" : "p") + std::to_string(i); }
    std::string p(int i) { return (dir->path() / "pics" / (stem(i) + ".JPG")).string(); }
    void create(const std::string& name) {
        answer_string(name);
        app->create_album();
    }
    // A real key event on `target`, which has the focus.
    void key(const std::string& target, const char* event) {
        in().call("focus", "-force", target);
        in().update();
        in().call("event", "generate", target, event);
        in().update();
    }
    void key(const char* event) { key(canvas(), event); }
    std::string canvas() { return app->display_convas().widget().path(); }
    std::string shown() { return app->display_convas().image_path(); }
    std::string caption() { return app->caption().text(); }
    std::string entry() { return app->editable_listbox().nameEntry("get").str(); }
    // The framed cells of a strip: the items drawn in the frame's colour, by the thumbnail
    // whose cell (the picture and its border of 2) the frame's outer edge is ("?" for a frame
    // that is not exactly on a cell).
    std::vector<std::string> framed(const tk::Widget& c, ThumbnailStrip& s) {
        in().call("update", "idletasks");
        const int side = &s == &app->album_strip() ? PictureChooserApp::album_thumb_side
                                                   : PictureChooserApp::photo_thumb_side;
        constexpr double border = 2;
        std::vector<std::string> out;
        for (auto& item : tk::to_list(in(), c("find", "all"))) {
            if (c("type", item).str() != "rectangle" ||
                c("itemcget", item, "-outline").str() != ThumbnailStrip::frame_colour)
                continue;
            const double width = tk::to_double(in(), c("itemcget", item, "-width"));
            EXPECT_DOUBLE_EQ(width, 3.0);
            // Tk draws a wide outline centred on the rectangle's coordinates.
            std::vector<double> frame;
            for (auto& v : tk::to_list(in(), c("coords", item)))
                frame.push_back(tk::to_double(in(), v));
            frame = {frame[0] - width / 2, frame[1] - width / 2, frame[2] + width / 2,
                     frame[3] + width / 2};
            std::string inside = "?";
            for (auto& t : s.shown()) {
                auto xy = tk::to_list(in(), c("coords", t->item()));
                const double tx = tk::to_double(in(), xy[0]), ty = tk::to_double(in(), xy[1]);
                const std::vector<double> cell = {tx - border, ty - border, tx + side + border,
                                                  ty + side + border};
                if (frame == cell)
                    inside = fs::path(t->image_path()).stem().string();
            }
            out.push_back(inside);
        }
        return out;
    }
    std::vector<std::string> framed_photos() {
        return framed(app->thumbnail_canvas(), app->photo_strip());
    }
    std::vector<std::string> framed_album() {
        return framed(app->thumbnail_cur_canvas(), app->album_strip());
    }
    // The part of a strip in view, in canvas pixels along it.
    std::pair<double, double> in_view(const tk::Widget& c, bool across) {
        in().call("update", "idletasks");
        auto [start, length] = (across ? app->photo_strip() : app->album_strip()).view();
        (void)c;
        return {start, start + length};
    }
    // Where a strip's cell of photo `path` lies along it.
    std::pair<double, double> cell(const tk::Widget& c, ThumbnailStrip& s, const std::string& path,
                                   bool across) {
        for (auto& t : s.shown())
            if (t->image_path() == path) {
                auto xy = tk::to_list(in(), c("coords", t->item()));
                const double at = tk::to_double(in(), xy[across ? 0 : 1]) - 2;
                return {at, at + (across ? 124 : 104)};
            }
        return {-1, -1};
    }
};

TEST_F(NavigationTest, CaptionSaysWhereTheShownPhotoStands) {
    import(4);
    create("家人");
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string caption;
    };
    // The steps run in order, each from the state the last one left. With p02 shown as 2/4, key 1
    // moves it to the album, so three remain and p03 stands second: 2/3. Pressing the album's cell
    // shows p02 as 1/1, and undo returns it to the strip as 2/4.
    const std::vector<Step> steps = {
        {"nothing shown", [] {}, ""},
        {"a strip photo", [&] { app->display_convas().load_image(p(2)); }, "2/4 p02.JPG"},
        {"a number key", [&] { key("<Key-1>"); }, "2/3 p03.JPG"},
        {"an album photo",
         [&] {
             drag(app->thumbnail_cur_canvas(), app->album_strip(), 0,
                  centre_of(app->album_listbox().path()));
         },
         "家人 1/1 p02.JPG"},
        {"undo", [&] { key("<Control-Key-z>"); }, "2/4 p02.JPG"},
        {"End", [&] { key("<Key-End>"); }, "4/4 p04.JPG"},
        {"Home", [&] { key("<Key-Home>"); }, "1/4 p01.JPG"},
        {"the viewer emptied", [&] { app->display_convas().clear_picture(); }, ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        in().update();
        EXPECT_EQ(caption(), s.caption);
        const auto& label = app->caption().label();
        const bool mapped = tk::to_bool(in(), in().call("winfo", "ismapped", label.path()));
        // The label must be on screen exactly when there is text, so an empty viewer leaves no
        // blank box behind.
        EXPECT_EQ(mapped, !s.caption.empty());
        if (mapped) {
            EXPECT_EQ(label.cget("-text"), s.caption);
            // Top right, clear of the middle where the picture's centre lies.
            const int W = app->display_convas().widget().winfo("width");
            EXPECT_GT(label.winfo("x"), W / 2);
            EXPECT_LE(label.winfo("x") + label.winfo("width"), W);
            EXPECT_LT(label.winfo("y"), 20);
            EXPECT_EQ(label.cget("-background"), "#aaa");
        }
    }
}

TEST_F(NavigationTest, ALongNameIsShortenedInTheMiddleNeverCoveringTheCentre) {
    // UTF-8 characters in `text`.
    const auto characters = [](const std::string& text) {
        return std::count_if(text.begin(), text.end(),
                             [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; });
    };
    std::string cjk;
    for (int i = 0; i < 12; ++i)
        cjk += "春节家人照"; // three bytes a character
    for (const std::string& name : {std::string(120, 'x') + "-end.JPG", cjk + "-end.JPG"}) {
        SCOPED_TRACE(name);
        const auto path = write_photo("pics/" + name, 80, 60);
        TestAccess::all_photoes(*app).push_back(path);
        app->display_convas().load_image(path);
        in().update();
        const auto& label = app->caption().label();
        const std::string full = caption();
        const std::string shown_text = label.cget("-text");
        const size_t cut = shown_text.find("…");
        ASSERT_NE(cut, std::string::npos) << shown_text;
        // Whole characters from both ends of the caption, as many from each (one more at the
        // front when the number is odd).
        const std::string front = shown_text.substr(0, cut);
        const std::string back = shown_text.substr(cut + std::string("…").size());
        EXPECT_EQ(base::valid_utf8(shown_text), shown_text);
        EXPECT_TRUE(full.starts_with(front)) << shown_text;
        EXPECT_TRUE(full.ends_with(back)) << shown_text;
        EXPECT_TRUE(back.ends_with("-end.JPG")) << shown_text;
        const auto surplus = characters(front) - characters(back);
        EXPECT_TRUE(surplus == 0 || surplus == 1) << shown_text;
        EXPECT_GT(label.winfo("x"), app->display_convas().widget().winfo("width") / 2);
    }
}

TEST_F(NavigationTest, OneFramedCellTheShownOneAndTheStripFollowsIt) {
    import(20);
    create("A");
    EXPECT_TRUE(framed_photos().empty());
    app->display_convas().load_image(p(1));
    EXPECT_EQ(framed_photos(), std::vector<std::string>{"p01"});
    // Twelve steps to the right from p01 end at p13, far enough along for the strip to need
    // scrolling.
    for (int i = 0; i < 12; ++i)
        key("<Key-Right>");
    ASSERT_EQ(shown(), p(13));
    EXPECT_EQ(framed_photos(), std::vector<std::string>{"p13"});
    EXPECT_TRUE(framed_album().empty());
    auto view = in_view(app->thumbnail_canvas(), true);
    auto c = cell(app->thumbnail_canvas(), app->photo_strip(), p(13), true);
    // Both ends of the cell must lie within the view; a cell cut off at the edge does not count as
    // followed.
    EXPECT_GE(c.first, view.first);
    EXPECT_LE(c.second, view.second);
    // Just enough: the cell stands at the far end of the view, not at its start.
    EXPECT_GT(c.first, view.first + 124);

    // Into the album by key: the next photo is framed in the strip; shown from the album strip,
    // the album's cell is the one framed and the photo strip has none.
    key("<Key-1>");
    EXPECT_EQ(framed_photos(), std::vector<std::string>{"p14"});
    EXPECT_TRUE(framed_album().empty());
    // The press on the album's first cell shows p13 from the album, which moves the frame from one
    // strip to the other.
    drag(app->thumbnail_cur_canvas(), app->album_strip(), 0,
         centre_of(app->album_listbox().path()));
    EXPECT_EQ(shown(), p(13));
    EXPECT_TRUE(framed_photos().empty());
    EXPECT_EQ(framed_album(), std::vector<std::string>{"p13"});

    // Home: back to the start of the strip, scrolled there.
    key("<Key-Home>");
    EXPECT_EQ(framed_photos(), std::vector<std::string>{"p01"});
    EXPECT_TRUE(framed_album().empty());
    EXPECT_LE(in_view(app->thumbnail_canvas(), true).first, 0.5);
}

TEST_F(NavigationTest, TheAlbumStripFollowsAPhotoShownFromItsEnd) {
    import(12);
    create("A");
    app->display_convas().load_image(p(1));
    // Each press moves the shown photo and brings up the next, so p01 to p10 end up in the album
    // in that order and index 9 is p10.
    for (int i = 0; i < 10; ++i)
        key("<Key-1>");
    ASSERT_EQ(app->album_strip().shown().size(), 10u);
    // Scrolled to the start, then a photo near its end is shown: it comes into view.
    app->thumbnail_cur_canvas()("yview", "moveto", 0);
    // Shows a photo of the photo strip first, so loading p10 is a real change of photo that the
    // album strip has to follow.
    key("<Key-Home>");
    auto& t = app->album_strip().shown()[9];
    press(app->thumbnail_cur_canvas().path(), 0, 0, 0, 0); // no cell there: only the focus
    app->display_convas().load_image(t->image_path());
    EXPECT_EQ(framed_album(), std::vector<std::string>{"p10"});
    auto view = in_view(app->thumbnail_cur_canvas(), false);
    auto c = cell(app->thumbnail_cur_canvas(), app->album_strip(), t->image_path(), false);
    EXPECT_GE(c.first, view.first);
    EXPECT_LE(c.second, view.second);
}

TEST_F(NavigationTest, TheWheelScrollsEachStripACellANotch) {
    import(20);
    create("A");
    app->display_convas().load_image(p(1));
    // Ten of the twenty photos move to the album, which leaves ten cells in each strip to scroll
    // through.
    for (int i = 0; i < 10; ++i)
        key("<Key-1>");
    struct Strip {
        const char* what;
        const tk::Widget& canvas;
        bool across;
        double cell;
    };
    for (const Strip& s : {Strip{"photo strip", app->thumbnail_canvas(), true, 124},
                           Strip{"album strip", app->thumbnail_cur_canvas(), false, 104}}) {
        SCOPED_TRACE(s.what);
        s.canvas(s.across ? "xview" : "yview", "moveto", 0);
        const double start = in_view(s.canvas, s.across).first;
        // Under X11 the wheel arrives as buttons 5 and 4. Two notches on and one back put the
        // photo strip at 248 and then 124 pixels past its start, the album strip at 208 and then
        // 104.
        for (int n = 0; n < 2; ++n)
            in().call("event", "generate", s.canvas.path(), "<Button-5>", "-x", 40, "-y", 40);
        in().update();
        EXPECT_DOUBLE_EQ(in_view(s.canvas, s.across).first, start + 2 * s.cell);
        in().call("event", "generate", s.canvas.path(), "<Button-4>", "-x", 40, "-y", 40);
        in().update();
        EXPECT_DOUBLE_EQ(in_view(s.canvas, s.across).first, start + s.cell);
    }
    // Over the viewer the wheel still zooms.
    const int before = app->display_convas().image().cols;
    in().call("event", "generate", canvas(), "<Button-4>", "-x", 40, "-y", 40);
    in().update();
    EXPECT_GT(app->display_convas().image().cols, before);
}

TEST_F(NavigationTest, HomeAndEndShowTheFirstAndTheLastPhoto) {
    import(5);
    app->display_convas().load_image(p(3));
    key("<Key-End>");
    EXPECT_EQ(shown(), p(5));
    key("<Key-Home>");
    EXPECT_EQ(shown(), p(1));
    // Typing an album name: Home and End move the entry's cursor only.
    key(app->editable_listbox().nameEntry.path(), "<Key-End>");
    EXPECT_EQ(shown(), p(1));
}

TEST_F(NavigationTest, HelpOpensBesideTakesNoGrabListsTheKeysAndClosesWithEscape) {
    import(3);
    // The second key can only be tried on a closed window, so each round ends by closing the help
    // with Escape.
    for (const char* opener : {"<Key-question>", "<Key-F1>"}) {
        SCOPED_TRACE(opener);
        key(opener);
        HelpWindow* help = app->help_window();
        ASSERT_NE(help, nullptr);
        // The path is copied now because it is needed after Escape, when the window object is
        // gone.
        const std::string top = help->widget().path();
        EXPECT_EQ(in().call("wm", "title", top).str(), "快捷键");
        EXPECT_EQ(in().call("grab", "current").str(), "");
        std::vector<std::string> texts;
        // Calls itself for every child, so labels inside nested frames are found too. It is a
        // std::function because a plain lambda cannot refer to itself by name.
        std::function<void(const std::string&)> collect = [&](const std::string& w) {
            for (auto& c : tk::to_list(in(), in().call("winfo", "children", w))) {
                if (in().call("winfo", "class", c).str() == "Label")
                    texts.push_back(in().call(c, "cget", "-text").str());
                collect(c.str());
            }
        };
        collect(top);
        auto has = [&](const std::string& k) {
            return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
                return t.find(k) != std::string::npos;
            });
        };
        for (const char* k : {"Control-z", "1", "Home", "z", "f", "F1", "Escape", "MouseWheel"})
            EXPECT_TRUE(has(k)) << k;
        // Beside the main window, not over it.
        ASSERT_TRUE(
            wait_for([&] { return tk::to_bool(in(), in().call("winfo", "viewable", top)); }, 5));
        auto q = [&](const char* what, const std::string& w) {
            return tk::to_int(in(), in().call("winfo", what, w));
        };
        const int mx = q("rootx", "."), my = q("rooty", "."), mw = q("width", "."),
                  mh = q("height", ".");
        const int hx = q("rootx", top), hy = q("rooty", top), hw = q("width", top),
                  hh = q("height", top);
        // The windows are apart if the help lies wholly right, left, below or above; one is
        // enough. With the main window at 0 and 800 wide, a help window at 800 just passes.
        EXPECT_TRUE(hx >= mx + mw || hx + hw <= mx || hy >= my + mh || hy + hh <= my)
            << hx << "," << hy << " " << hw << "x" << hh;
        // The main window works meanwhile: a press on a thumbnail shows its photo.
        drag(app->thumbnail_canvas(), app->photo_strip(), 1,
             centre_of(app->album_listbox().path()));
        EXPECT_EQ(shown(), p(2));
        ASSERT_NE(app->help_window(), nullptr);
        key(top, "<Key-Escape>");
        EXPECT_EQ(app->help_window(), nullptr);
        EXPECT_FALSE(tk::to_bool(in(), in().call("winfo", "exists", top)));
    }
}

TEST_F(NavigationTest, EscapeInTheEntryOrAPressGivesTheKeysBackToTheWindow) {
    import(4);
    create("A");
    app->display_convas().load_image(p(1));
    const std::string e = app->editable_listbox().nameEntry.path();
    // The entry is emptied first, as inserting at 0 would put the new name in front of any text
    // already there.
    app->editable_listbox().nameEntry("delete", 0, "end");
    app->editable_listbox().nameEntry("insert", 0, "新名字");
    struct Case {
        const char* what;
        std::function<void()> give_back;
    };
    const std::vector<Case> cases = {
        {"Escape", [&] { key(e, "<Key-Escape>"); }},
        {"a press on the viewer",
         [&] {
             auto [x, y] = viewer_point();
             press(canvas(), 10, 10, x, y);
             release(canvas(), 10, 10, x, y);
         }},
        {"a press on the photo strip", [&] { press(app->thumbnail_canvas().path(), 1, 1, 0, 0); }},
        {"a press on the album strip",
         [&] { press(app->thumbnail_cur_canvas().path(), 1, 300, 0, 0); }},
    };
    // Each round starts from whatever photo the last one left shown, which is why the photo is
    // read afresh before the key is tried.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = shown();
        in().call("focus", "-force", e);
        in().update();
        // Typing: the key goes into the entry and moves nothing.
        in().call("event", "generate", e, "<Key-1>");
        in().update();
        EXPECT_EQ(shown(), before);
        // The typed 1 has changed the text, so the name is restored for the last check to compare
        // against.
        app->editable_listbox().nameEntry("delete", 0, "end");
        app->editable_listbox().nameEntry("insert", 0, "新名字");
        c.give_back();
        // The second key goes wherever the focus now is, or to the main window if nothing has it.
        // Sending it to a fixed widget would not show that the entry let go.
        const std::string focus = in().call("focus").str();
        in().call("event", "generate", focus.empty() ? "." : focus, "<Key-1>");
        in().update();
        // The two checks belong together: the photo changed, so the window got the key, and the
        // name did not, so the entry did not get it.
        EXPECT_NE(shown(), before);
        EXPECT_EQ(entry(), "新名字");
    }
}

} // namespace

namespace {

TEST_F(NavigationTest, KeysZAndFShowTheLoupeAndTheFitExceptWhileTyping) {
    const auto path = write_photo("pics/big.jpg", 3000, 2000);
    TestAccess::all_photoes(*app).push_back(path);
    app->display_convas().load_image(path);
    const auto& c = app->display_convas().controls();
    // The label's text for the fitted picture is kept before the loupe opens, since it depends on
    // the viewer's size and is what key f must bring back.
    const std::string fitted = c.mouse_wheel_label.cget("-text");
    key("<Key-z>");
    // Shown once the full picture is in; the key does not wait for it.
    EXPECT_TRUE(wait_for([&] { return app->display_convas().in_loupe(); }, 20));
    EXPECT_EQ(c.mouse_wheel_label.cget("-text"), "100%");
    // The width is that of the whole 3000-pixel photo, not of the smaller fitted one.
    EXPECT_EQ(c.width_label.cget("-text"), "W:3000");
    key("<Key-f>");
    EXPECT_FALSE(app->display_convas().in_loupe());
    EXPECT_EQ(c.mouse_wheel_label.cget("-text"), fitted);
    // In the album name entry the letters type.
    key(app->editable_listbox().nameEntry.path(), "<Key-z>");
    EXPECT_FALSE(app->display_convas().in_loupe());
    // The entry holds exactly the one letter, so the key was typed there while the loupe stayed
    // closed.
    EXPECT_EQ(entry(), "z");
}

TEST_F(NavigationTest, WithNothingShownTheBrowsingKeysStartAtTheFirstPhoto) {
    import(5);
    ASSERT_EQ(shown(), "");
    struct Case {
        const char* first;
        const char* second;
        int then; // the photo the second key shows
    };
    // Right and Left start at the first photo; space does too, without starting the show.
    for (const Case& c :
         {Case{"<Key-Right>", "<Key-Right>", 2}, Case{"<Key-Left>", "<Key-Right>", 2},
          Case{"<Key-space>", "<Key-Right>", 2}}) {
        SCOPED_TRACE(c.first);
        app->display_convas().clear_picture();
        ASSERT_EQ(shown(), "");
        key(c.first);
        EXPECT_EQ(shown(), p(1));
        EXPECT_FALSE(app->display_convas().isPlay());
        key(c.second);
        EXPECT_EQ(shown(), p(c.then));
    }
}

TEST_F(NavigationTest, TheEntrySaysItHasTheKeysAndRenameAndDeleteGiveThemBack) {
    import(4);
    create("A");
    create("B");
    app->album_listbox()("selection", "set", 0);
    app->load_album_thumbnails();
    key("<Key-Right>");
    ASSERT_EQ(shown(), p(1));
    const std::string photo_caption = caption();
    auto& entry = app->editable_listbox().nameEntry;
    auto ring_shown = [&] {
        return in().call("focus").str() == entry.path() &&
               entry("cget", "-highlightcolor").str() == PictureChooserApp::typing_ring_colour &&
               tk::to_int(in(), entry("cget", "-highlightthickness")) > 0;
    };
    auto album_a = [&] { return *app->album_data().find("A"); };

    // A click into the entry: the ring and the caption say where the keys go.
    auto [ex, ey] = centre_of(entry.path());
    press(entry.path(), 5, 5, ex, ey);
    release(entry.path(), 5, 5, ex, ey);
    in().update();
    EXPECT_TRUE(ring_shown());
    EXPECT_EQ(caption(), PictureChooserApp::typing_caption);
    // Escape: back to the window, whose caption is the photo's again, and 1 culls.
    key(entry.path(), "<Key-Escape>");
    EXPECT_FALSE(ring_shown());
    EXPECT_EQ(caption(), photo_caption);
    key("<Key-1>");
    EXPECT_EQ(album_a(), std::vector<std::string>{p(1)});

    // Rename from the entry: the keys are the window's at once, without Escape.
    for (const char* button : {"Rename", "Delete"}) {
        SCOPED_TRACE(button);
        app->album_listbox()("selection", "clear", 0, "end");
        app->album_listbox()("selection", "set", 1);
        app->load_album_thumbnails();
        key(entry.path(), "<Key-Escape>");
        press(entry.path(), 5, 5, ex, ey);
        release(entry.path(), 5, 5, ex, ey);
        in().update();
        ASSERT_TRUE(ring_shown());
        entry("delete", 0, "end");
        entry("insert", 0, "B2");
        if (std::string(button) == "Rename")
            app->editable_listbox().rename_item();
        else
            app->editable_listbox().delete_item();
        in().update();
        EXPECT_FALSE(ring_shown());
        EXPECT_NE(caption(), PictureChooserApp::typing_caption);
        const std::string before = shown();
        app->album_listbox()("selection", "clear", 0, "end");
        app->album_listbox()("selection", "set", 0);
        app->load_album_thumbnails();
        key("<Key-1>");
        EXPECT_EQ(album_a().back(), before) << "the key typed into the entry instead";
        EXPECT_EQ(entry("get").str().find('1'), std::string::npos) << entry("get").str();
    }
}

} // namespace
