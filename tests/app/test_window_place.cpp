// The main window's size and place across runs, and full screen.
#include "app_fixture.h"

#include "widgets/ImageCanvas.h"
#include "widgets/WindowPlace.h"

#include <fstream>

namespace fs = std::filesystem;
using testing_support::read_file;

namespace {

TEST(WindowPlacementText, ReadsWhatItWritesAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
        int w, h;
        bool positioned;
        int x, y;
        bool zoomed;
    };
    const Case cases[] = {
        {"1200x900+40+30", true, 1200, 900, true, 40, 30, false},
        {"zoomed 1200x900+40+30", true, 1200, 900, true, 40, 30, true},
        {"1024x768", true, 1024, 768, false, 0, 0, false},
        // A second screen left of the first gives negative coordinates in Tk's "+" form.
        {"800x600+-1600+0", true, 800, 600, true, -1600, 0, false},
        {"", false, 0, 0, false, 0, 0, false},
        {"x600", false, 0, 0, false, 0, 0, false},
        {"800x", false, 0, 0, false, 0, 0, false},
        {"-800x600", false, 0, 0, false, 0, 0, false},
        {"10x10+0+0", false, 0, 0, false, 0, 0, false},    // too small to hold the window's regions
        {"99999x600", false, 0, 0, false, 0, 0, false},    // beyond any screen
        {"800x600+1", false, 0, 0, false, 0, 0, false},    // half a position
        {"800x600-0-0", false, 0, 0, false, 0, 0, false},  // not what Tk gives back
        {"800x600+0+0 ", false, 0, 0, false, 0, 0, false}, // trailing text
        {"maximised 800x600", false, 0, 0, false, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto p = parse_placement(c.text);
        ASSERT_EQ(p.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(p->width, c.w);
        EXPECT_EQ(p->height, c.h);
        EXPECT_EQ(p->position.has_value(), c.positioned);
        if (c.positioned) {
            EXPECT_EQ(*p->position, std::make_pair(c.x, c.y));
        }
        EXPECT_EQ(p->zoomed, c.zoomed);
        EXPECT_EQ(format_placement(*p), c.text);
    }
}

class WindowPlaceTest : public AppTest {
  protected:
    // Closes the window as the user does (no albums: no question), then starts it again.
    void close_and_start_again() {
        app->on_closing();
        ASSERT_FALSE(app->alive());
        restart();
    }
    // F11 as the user presses it, on the viewer, which has the keys.
    void press_f11() {
        const std::string target = app->display_convas().widget().path();
        in().call("focus", "-force", target);
        in().update();
        in().call("event", "generate", target, "<Key-F11>");
        in().update();
    }
    std::string geometry() { return in().call("wm", "geometry", ".").str(); }
    void set_geometry(const std::string& g) {
        in().call("wm", "geometry", ".", g);
        ASSERT_TRUE(wait_for([&] { return geometry() == g; }, 10)) << geometry();
    }
};

TEST_F(WindowPlaceTest, OpensWhereAndAsLargeAsItWasClosed) {
    set_geometry("1200x900+40+30");
    close_and_start_again();
    ASSERT_TRUE(wait_for([&] { return geometry() == "1200x900+40+30"; }, 10)) << geometry();
    EXPECT_NE(
        read_file(dir->path() / "settings.json").find("\"window_geometry\": \"1200x900+40+30\""),
        std::string::npos);
}

TEST_F(WindowPlaceTest, AWindowLeftAsItOpenedKeepsTheDefaultFileAsItWas) {
    const std::string before = read_file(dir->path() / "settings.json");
    EXPECT_EQ(geometry().substr(0, 8), "800x600+");
    close_and_start_again();
    EXPECT_EQ(read_file(dir->path() / "settings.json"), before);
    EXPECT_EQ(geometry().substr(0, 8), "800x600+");
}

TEST_F(WindowPlaceTest, AKeptPlaceThatMakesNoSenseOpensTheDefaultWindow) {
    // A hand-edited file: the window opens at 800x600 and the value is left as it is.
    app->on_closing();
    std::ofstream(dir->path() / "settings.json") << R"({"window_geometry": "0x0+5+5"})";
    restart();
    EXPECT_EQ(geometry().substr(0, 8), "800x600+");
}

// Full screen itself needs a window manager: tests/window/fullscreen_test.sh runs one.
TEST_F(WindowPlaceTest, ThePlaceKeptAfterFullScreenIsTheOneBefore) {
    set_geometry("1000x700+20+10");
    press_f11();
    close_and_start_again();
    ASSERT_TRUE(wait_for([&] { return geometry() == "1000x700+20+10"; }, 10)) << geometry();
}

} // namespace
