#include "imaging/geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <tuple>

using namespace imaging;

namespace {

struct FitCase {
    int w, h, W, H;
    double factor;
    int width, height;
    const char* label;
    double gap;
};

// Expected values are the viewer's double arithmetic worked out independently.
const FitCase fit_cases[] = {
    // One pixel short of the canvas width: 4000 * 0.25025 is 1000.99...
    {4000, 3000, 1001, 900, 0.25025, 1000, 750, "25.0%", 0.5},
    // A small photo is enlarged.
    {400, 300, 1000, 900, 2.5, 1000, 750, "250.0%", 0.0},
    // Halves round to the even neighbour: 12.5 -> 12, 37.5 -> 38, 22.5 -> 22, 2.5 -> 2.
    {8000, 6000, 1000, 900, 0.125, 1000, 750, "12.0%", 0.0},
    {8000, 6000, 3000, 5000, 0.375, 3000, 2250, "38.0%", 0.0},
    {3000, 4000, 1001, 900, 0.225, 675, 900, "22.0%", 163.0},
    {4000, 3000, 100, 900, 0.025, 100, 75, "2.0%", 0.0},
    {6000, 4000, 1001, 900, 1001.0 / 6000, 1001, 667, "17.0%", 0.0},
    // So elongated that the fitted width truncates to nothing.
    {1, 20000, 1001, 900, 0.045, 0, 900, "4.0%", 500.5},
};

} // namespace

TEST(Fit, MatchesTheViewerArithmetic) {
    for (const auto& c : fit_cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " +
                     std::to_string(c.W) + "x" + std::to_string(c.H));
        Fit f = fit(c.w, c.h, c.W, c.H);
        EXPECT_DOUBLE_EQ(f.factor, c.factor);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(fit_label(f.factor), c.label);
        EXPECT_DOUBLE_EQ(x_gap(c.W, f.width), c.gap);
    }
}

TEST(Fit, RejectsAnEmptyPicture) {
    EXPECT_THROW(fit(0, 10, 100, 100), std::invalid_argument);
    EXPECT_THROW(fit(10, -1, 100, 100), std::invalid_argument);
}

TEST(Fit, NegativeGapWhenWiderThanTheCanvas) {
    EXPECT_DOUBLE_EQ(x_gap(1001, 1080), -39.5);
}

TEST(ZoomStep, WheelCasesFromTheFittedPicture) {
    struct Case {
        long delta;
        int width, height;
        const char* label; // over the full-resolution height of 3000
    };
    const Case cases[] = {
        {120, 1040, 780, "26%"},   {-120, 960, 720, "24%"}, {240, 1080, 810, "27%"},
        {60, 1000, 750, "25%"},    {-60, 1000, 750, "25%"}, {-240, 920, 690, "23%"},
        {1200, 1400, 1050, "35%"}, {119, 1000, 750, "25%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("delta " + std::to_string(c.delta));
        Size s = zoom_step(1000, 750, c.delta);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(zoom_label(s.height, 3000), c.label);
    }
}

TEST(ZoomStep, StepsCompoundOnTheDisplayedSize) {
    Size s{1000, 750};
    for (int i = 0; i < 3; ++i)
        s = zoom_step(s.width, s.height, 120);
    // 1000 -> 1040 -> 1081 -> 1124; 750 -> 780 -> 811 -> 843
    EXPECT_EQ(s.width, 1124);
    EXPECT_EQ(s.height, 843);
}

TEST(ZoomStep, SmallSidesStopChangingAndProportionsDrift) {
    // 4% of 24 truncates to 0 in both directions, 4% of 25 does not.
    for (long delta : {120L, -120L}) {
        Size s = zoom_step(24, 25, delta);
        EXPECT_EQ(s.width, 24);
        EXPECT_EQ(s.height, delta > 0 ? 26 : 24);
    }
    Size one = zoom_step(1, 1, 120);
    EXPECT_EQ(one.width, 1);
    EXPECT_EQ(one.height, 1);
}

TEST(ZoomStep, HugeDeltasSaturateInsteadOfOverflowing) {
    Size up = zoom_step(30000, 20000, LONG_MAX);
    EXPECT_EQ(up.width, INT_MAX);
    EXPECT_EQ(up.height, INT_MAX);
    Size down = zoom_step(30000, 20000, LONG_MIN);
    EXPECT_EQ(down.width, INT_MIN);
    EXPECT_FALSE(zoom_within_bound(up.width, up.height, 1001, 900, 30000, 20000));
}

TEST(ZoomLabel, TruncatesAfterTheDivision) {
    EXPECT_EQ(zoom_label(29, 100), "28%"); // 0.29 * 100 is 28.999...
    EXPECT_EQ(zoom_label(3000, 3000), "100%");
    EXPECT_EQ(zoom_label(-20, 100), "-20%");
    EXPECT_THROW(zoom_label(10, 0), std::invalid_argument);
}

TEST(ZoomBound, SixteenCanvasesOrFourHundredPercentWhicheverIsLarger) {
    struct Case {
        int x, y, W, H, w0, h0;
        bool within;
    };
    const Case cases[] = {
        // A small photo: the canvas area decides.
        {4004, 3600, 1001, 900, 400, 300, true},  // exactly 16 times the canvas area
        {4005, 3600, 1001, 900, 400, 300, false}, // one column more
        {1040, 780, 1001, 900, 400, 300, true},
        // A camera photo: 400 % of it is far beyond 16 canvases, and 100 % always within.
        {6000, 4000, 664, 438, 6000, 4000, true},
        {24000, 16000, 664, 438, 6000, 4000, true},
        {24001, 16000, 664, 438, 6000, 4000, false},
        {24000, 16001, 664, 438, 6000, 4000, false},
        {0, 500, 1001, 900, 400, 300, true}, // nothing to render is not an enlargement
        {-5, -5, 1001, 900, 400, 300, true},
        {5, 5, 0, 0, 1, 1, false}, // a canvas of no size: 400 % of the photo at most
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "x" + std::to_string(c.y));
        EXPECT_EQ(zoom_within_bound(c.x, c.y, c.W, c.H, c.w0, c.h0), c.within);
    }
}

TEST(ZoomBound, ZoomingOutIsAlwaysAllowed) {
    // The canvas shrank after zooming: the picture is now beyond the bound of the small canvas.
    EXPECT_TRUE(zoom_allowed(5000, 4000, 4800, 3840, 500, 400, 1000, 800));
    EXPECT_FALSE(zoom_allowed(5000, 4000, 5200, 4160, 500, 400, 1000, 800));
    EXPECT_TRUE(zoom_allowed(1000, 750, 1000, 750, 1001, 900, 400, 300)); // n = 0 renders again
    EXPECT_TRUE(zoom_allowed(1000, 750, 1040, 780, 1001, 900, 400, 300));
}

TEST(ViewPart, OnlyWhatTheViewAndItsMarginReach) {
    struct Case {
        const char* what;
        int width, height;
        ViewRect view;
        int margin;
        PixelRect part;
    };
    const Case cases[] = {
        // 1000 x 750 in a 1001 x 900 view: x_gap 0.5, all of it.
        {"fits", 1000, 750, {0, 0, 1001, 900}, 100, {0, 0, 1000, 750}},
        // 6000 x 4000 in a 600 x 400 view: x_gap -2700, the view over picture x 2700..3300.
        {"centre", 6000, 4000, {0, 0, 600, 400}, 0, {2700, 0, 600, 400}},
        {"margin", 6000, 4000, {0, 0, 600, 400}, 50, {2650, 0, 700, 450}},
        {"panned", 6000, 4000, {-2700, 1000, 600, 400}, 0, {0, 1000, 600, 400}},
        {"half off the edge", 6000, 4000, {-3000, 3800, 600, 400}, 0, {0, 3800, 300, 200}},
        {"off the picture", 6000, 4000, {-9000, 9000, 600, 400}, 0, {0, 3999, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = part_to_render(c.width, c.height, c.view, c.margin);
        EXPECT_EQ(p.x, c.part.x);
        EXPECT_EQ(p.y, c.part.y);
        EXPECT_EQ(p.width, c.part.width);
        EXPECT_EQ(p.height, c.part.height);
    }
}

TEST(Loupe, ThePhotoPointUnderThePointerStaysUnderIt) {
    // 6000 x 4000 fitted at 600 x 400 in a 600 x 400 view: photo = 10 x screen.
    const ViewRect view{0, 0, 600, 400};
    auto [x, y] = loupe_view(600, 400, 6000, 4000, view, 150, 100);
    // Window 150,100 is photo 1500,1000; at 1:1 the photo's left edge is at x_gap -2700.
    EXPECT_DOUBLE_EQ(x, -2700 + 1500 - 150);
    EXPECT_DOUBLE_EQ(y, 1000 - 100);
    // The pointer outside the view: the photo's centre in the view's centre.
    std::tie(x, y) = loupe_view(600, 400, 6000, 4000, view, -5, 100);
    EXPECT_DOUBLE_EQ(x + 300 - (-2700), 3000);
    EXPECT_DOUBLE_EQ(y + 200, 2000);
    // Over the grey beside the picture: its nearest edge.
    std::tie(x, y) = loupe_view(300, 200, 6000, 4000, view, 10, 300);
    EXPECT_DOUBLE_EQ(x + 10 - (-2700), 0);
    EXPECT_DOUBLE_EQ(y + 300, 4000);
    // A panned view counts: window 0,0 is canvas -100,-50.
    std::tie(x, y) = loupe_view(600, 400, 6000, 4000, {-100, -50, 600, 400}, 100, 50);
    EXPECT_DOUBLE_EQ(x + 100 - (-2700), 0);
    EXPECT_DOUBLE_EQ(y + 50, 0);
}

TEST(GetIndex, NeighbourLookupTable) {
    const std::vector<std::string> abc = {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"};
    const std::vector<std::string> dup = {"/p/a.jpg", "/p/b.jpg", "/p/a.jpg", "/p/c.jpg"};
    const std::vector<std::string> ext = {"/p/a.jpg.png", "/p/a.jpg", "/p/z.jpg"};
    struct Case {
        const char* what;
        const std::vector<std::string>* list;
        std::string path;
        int pre, next;
    };
    const std::vector<std::string> empty;
    const Case cases[] = {
        {"middle", &abc, "/p/b.jpg", 0, 2},
        {"first has no previous", &abc, "/p/a.jpg", -1, 1},
        {"last has no next", &abc, "/p/c.jpg", 1, -1},
        {"first occurrence of a duplicate", &dup, "/p/a.jpg", -1, 1},
        {"entry contained in the path", &abc, "/q/p/b.jpg", 0, 2},
        {"longer entry is not contained", &ext, "/p/a.jpg", 0, 2},
        {"not in the list", &abc, "/p/d.jpg", -1, -1},
        {"nothing loaded", &abc, "", -1, -1},
        {"empty list", &empty, "/p/a.jpg", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(get_index(*c.list, c.path, true), c.pre);
        EXPECT_EQ(get_index(*c.list, c.path, false), c.next);
    }
    const std::vector<std::string> one = {"/p/a.jpg"};
    EXPECT_EQ(get_index(one, "/p/a.jpg", true), -1);
    EXPECT_EQ(get_index(one, "/p/a.jpg", false), -1);
}
