// The main window: regions at their fractions, the context menu, closing.
#include "app_fixture.h"

#include "widgets/ImageCanvas.h"

#include <filesystem>

namespace {

// Checks the main window by asking Tk for what is really there: where the placer put the widgets,
// what a right click posts, the state at start-up and what closing asks. Each Region row pairs a
// widget with its expected fractions, and the layout test walks the rows at two window sizes. The
// path is a function, not a string, because the table is built once while each test looks the
// widget up in its own app.
struct Region {
    const char* name;
    std::function<std::string(PictureChooserApp&)> path;
    double relx, rely, relwidth, relheight;
};

const std::vector<Region>& regions() {
    static const std::vector<Region> r = {
        {"album_frame", [](auto& a) { return a.album_frame().path(); }, 0.0, 0.0, 0.19, 0.73},
        {"album_listbox", [](auto& a) { return a.album_listbox().path(); }, 0.015, 0.75, 0.16,
         0.25},
        {"listbox_scrollbar", [](auto& a) { return a.listbox_scrollbar().path(); }, 0.0, 0.75,
         0.015, 0.23},
        {"display_convas", [](auto& a) { return a.display_convas().widget().path(); }, 0.16, 0.0,
         0.83, 0.73},
        {"photo_frame", [](auto& a) { return a.photo_frame().path(); }, 0.16, 0.74, 0.83, 0.25},
    };
    return r;
}

TEST_F(AppTest, RegionsSitAtTheirFractionsAfterResizing) {
    for (auto size : {"800x600", "1200x900"}) {
        in().call("wm", "geometry", ".", size);
        // The new size takes effect through the event loop, so the test waits until Tk reports it.
        // Reading earlier would measure the old layout.
        ASSERT_TRUE(wait_for([&] {
            return std::to_string(app->root().winfo("width")) + "x" +
                       std::to_string(app->root().winfo("height")) ==
                   size;
        }));
        settle();
        const int W = app->root().winfo("width");
        const int H = app->root().winfo("height");
        for (const auto& r : regions()) {
            SCOPED_TRACE(std::string(r.name) + " at " + size);
            std::string p = r.path(*app);
            auto info = tk::to_list(in(), in().call("place", "info", p));
            std::map<std::string, std::string> opts;
            // "place info" answers with a flat list of option, value, option, value, so the loop
            // steps by two to build the map.
            for (size_t i = 0; i + 1 < info.size(); i += 2)
                opts[info[i].str()] = info[i + 1].str();
            EXPECT_DOUBLE_EQ(std::stod(opts["-relx"]), r.relx);
            EXPECT_DOUBLE_EQ(std::stod(opts["-rely"]), r.rely);
            EXPECT_DOUBLE_EQ(std::stod(opts["-relwidth"]), r.relwidth);
            EXPECT_DOUBLE_EQ(std::stod(opts["-relheight"]), r.relheight);
            // Real geometry: the placer rounds each edge to whole pixels.
            auto q = [&](const char* what) {
                return tk::to_int(in(), in().call("winfo", what, p));
            };
            // At 800 wide, relx 0.16 expects x near 128 and relwidth 0.83 a width near 664. Sizes
            // get the wider tolerance because both of their edges are rounded.
            EXPECT_NEAR(q("x"), r.relx * W, 1.0);
            EXPECT_NEAR(q("y"), r.rely * H, 1.0);
            EXPECT_NEAR(q("width"), r.relwidth * W, 1.5);
            EXPECT_NEAR(q("height"), r.relheight * H, 1.5);
        }
    }
}

// Looks only at direct children of the main window and returns the first menu's path, or an empty
// string when there is none, which the caller must check.
std::string find_menu(tk::Interp& in) {
    for (auto& child : tk::to_list(in, in.call("winfo", "children", ".")))
        if (in.call("winfo", "class", child).str() == "Menu")
            return child.str();
    return {};
}

TEST_F(AppTest, RightClickAnywhereInTheWindowPostsTheMenuWithItsFourEntries) {
    const std::string menu = find_menu(in());
    ASSERT_FALSE(menu.empty());
    // The index of the last entry is 3, so there are four, counted from 0.
    ASSERT_EQ(tk::to_int(in(), in().call(menu, "index", "end")), 3);
    const std::vector<std::string> labels = {"打开相片", "创建相册", "导出选片结果(.xlsx)", "设置"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(in().call(menu, "entrycget", i, "-label").str(), labels[static_cast<size_t>(i)]);
    EXPECT_EQ(in().call(menu, "cget", "-tearoff").str(), "0");

    for (const std::string& target :
         {app->display_convas().widget().path(), app->thumbnail_canvas().path(),
          app->thumbnail_cur_canvas().path(), app->album_listbox().path()}) {
        SCOPED_TRACE(target);
        auto [x, y] = centre_of(target);
        // The -x and -y values lie inside the widget, while -rootx and -rooty give the screen
        // position near which the menu must appear.
        in().call("event", "generate", target, "<Button-3>", "-x", 5, "-y", 5, "-rootx", x,
                  "-rooty", y);
        ASSERT_TRUE(
            wait_for([&] { return tk::to_bool(in(), in().call("winfo", "ismapped", menu)); }, 5));
        EXPECT_NEAR(tk::to_int(in(), in().call("winfo", "rootx", menu)), x, 2);
        // The menu must be gone before the next target, or its wait would succeed on the menu
        // still posted from this one.
        in().call(menu, "unpost");
        EXPECT_TRUE(
            wait_for([&] { return !tk::to_bool(in(), in().call("winfo", "ismapped", menu)); }, 5));
    }
}

TEST_F(AppTest, StartsWithTitleOpacityAndBackgroundFromTheSettings) {
    EXPECT_EQ(in().call("wm", "title", ".").str(), "test_app");
    EXPECT_DOUBLE_EQ(std::stod(in().call("wm", "attributes", ".", "-alpha").str()), 1.0);
    EXPECT_EQ(app->root().cget("-background"), "white");
    EXPECT_TRUE(std::filesystem::exists(dir->path() / "settings.json"));
}

TEST_F(AppTest, ClosingWithNoAlbumsClosesAtOnceWithoutAQuestion) {
    in().call("wm", "protocol", ".", "WM_DELETE_WINDOW");
    app->on_closing();
    EXPECT_FALSE(app->alive());
    EXPECT_TRUE(asked().empty());
}

TEST_F(AppTest, ClosingWithAnAlbumAsksAndCancelStillCloses) {
    // A row put straight into the listbox is enough to make closing ask; no photo is needed.
    app->album_listbox()("insert", "end", "A");
    // The answer is set before on_closing, which asks its question during the call.
    answer_okcancel(false);
    app->on_closing();
    EXPECT_FALSE(app->alive());
    auto q = asked();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].title, "Quit");
    EXPECT_EQ(q[0].message, "是否保存当前选片结果？");
}

} // namespace
