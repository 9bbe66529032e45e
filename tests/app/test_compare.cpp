// Compare: two photos side by side at one zoom and one photo point, the challenger stepping
// through the strip, Return and the number keys changing who is kept, a pane's own pan, and
// Escape back to one photo. Driven with real key and pointer events on photos whose pixels
// say which photo and which pixel of it they are.
#include "app_fixture.h"

#include "imaging/geometry.h"
#include "widgets/ComparePanes.h"
#include "widgets/ImageCanvas.h"

#include <opencv2/imgcodecs.hpp>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using Side = ComparePanes::Side;

// What a pixel of a test photo says: the photo and the pixel's place in it.
struct Spot {
    int photo = 0;
    int x = 0;
    int y = 0;
    bool operator==(const Spot&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Spot& s) {
    return os << "photo " << s.photo << " at " << s.x << "," << s.y;
}

class CompareTest : public AppTest {
  protected:
    static constexpr int width = 1200;
    static constexpr int height = 900;
    void SetUp() override {
        AppTest::SetUp();
        in().eval_constant("proc bell {args} {}");
    }
    // Photos 1..count, lossless, each pixel telling its photo and place: blue and green the low
    // bits of x and y, red the photo and the high bits.
    void import(int count) {
        for (int i = 1; i <= count; ++i) {
            cv::Mat m(height, width, CV_8UC3);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    m.at<cv::Vec3b>(y, x) = {
                        static_cast<unsigned char>(x & 255), static_cast<unsigned char>(y & 255),
                        static_cast<unsigned char>(i * 32 + (x >> 8) * 4 + (y >> 8))};
            fs::create_directories(dir->path() / "pics");
            cv::imwrite(p(i), m);
        }
        answer_directory((dir->path() / "pics").string());
        app->load_all_photo();
        app->join_imports_while_pumping();
        settle();
    }
    std::string p(int i) const {
        return (dir->path() / "pics" / ("p" + std::to_string(i) + ".png")).string();
    }
    void key(const char* event) {
        const auto c = app->display_convas().widget().path();
        in().call("focus", "-force", c);
        in().update();
        in().call("event", "generate", c, event);
        in().update();
    }
    ComparePanes& panes() { return *app->compare_panes(); }
    bool ready() {
        return app->compare_panes() && !panes().waiting(Side::keeper) &&
               !panes().waiting(Side::challenger);
    }
    // The photo pixel drawn at x, y of a pane, read back from its Tk photo image.
    std::optional<Spot> at(Side side, int x, int y) {
        in().call("update", "idletasks");
        panes().render_now();
        const auto& photo = panes().photo(side);
        const cv::Point origin = panes().shown_at(side);
        const cv::Mat& shown = panes().shown(side);
        const int px = x - origin.x, py = y - origin.y;
        if (!photo || px < 0 || py < 0 || px >= shown.cols || py >= shown.rows)
            return std::nullopt;
        const auto rgb = tk::to_list(in(), in().call(photo->name(), "get", px, py));
        const int r = tk::to_int(in(), rgb.at(0)), g = tk::to_int(in(), rgb.at(1)),
                  b = tk::to_int(in(), rgb.at(2));
        return Spot{r / 32, ((r >> 2) & 7) * 256 + b, (r & 3) * 256 + g};
    }
    // Both panes at one photo pixel per screen pixel, over the same pixels of their photos.
    void expect_same_pixels(int keeper, int challenger) {
        const auto& c = panes().canvas(Side::challenger);
        const int W = c.winfo("width"), H = c.winfo("height");
        int compared = 0;
        for (int y = H / 8; y < H; y += H / 4)
            for (int x = W / 8; x < W; x += W / 4) {
                const auto k = at(Side::keeper, x, y), ch = at(Side::challenger, x, y),
                           right = at(Side::challenger, x + 1, y),
                           below = at(Side::challenger, x, y + 1);
                if (!k || !ch || !right || !below)
                    continue;
                ++compared;
                EXPECT_EQ(*k, (Spot{keeper, ch->x, ch->y})) << "pane point " << x << "," << y;
                EXPECT_EQ(ch->photo, challenger);
                EXPECT_EQ(*right, (Spot{challenger, ch->x + 1, ch->y}));
                EXPECT_EQ(*below, (Spot{challenger, ch->x, ch->y + 1}));
            }
        EXPECT_GE(compared, 4) << "too little of the photos is in view";
    }
    void warp(const tk::Widget& w, int x, int y) {
        in().call("event", "generate", w.path(), "<Motion>", "-warp", 1, "-x", x, "-y", y);
        in().update();
    }
};

TEST_F(CompareTest, TwoPanesAtOneZoomStepSwapPutAndLeave) {
    import(5);
    answer_string("A");
    app->create_album();
    app->display_convas().load_image(p(1));
    key("<Key-c>");
    ASSERT_NE(app->compare_panes(), nullptr);
    EXPECT_EQ(panes().path(Side::keeper), p(1));
    EXPECT_EQ(panes().path(Side::challenger), p(2));
    EXPECT_EQ(panes().focus(), Side::challenger);
    EXPECT_EQ(panes().caption(Side::keeper), "1/5 p1.png 保留");
    EXPECT_EQ(panes().caption(Side::challenger), "2/5 p2.png");
    ASSERT_TRUE(wait_for([&] { return ready(); }));
    // Each half of the viewer.
    const auto& viewer = app->display_convas().widget();
    const auto& right = panes().canvas(Side::challenger);
    EXPECT_NEAR(right.winfo("width"), viewer.winfo("width") / 2, 1);
    EXPECT_NEAR(right.winfo("rootx") - viewer.winfo("rootx"), viewer.winfo("width") / 2, 1);

    // z with the pointer over the challenger's top left quarter.
    warp(right, right.winfo("width") / 4, right.winfo("height") / 4);
    key("<Key-z>");
    EXPECT_DOUBLE_EQ(panes().zoom_factor(), 1.0);
    expect_same_pixels(1, 2);
    const auto spot = at(Side::challenger, right.winfo("width") / 2, right.winfo("height") / 2);
    ASSERT_TRUE(spot);
    EXPECT_LT(spot->x, width / 2); // towards the top left, where the pointer was
    EXPECT_LT(spot->y, height / 2);

    // Right: only the challenger changes, at the same zoom and point.
    key("<Key-Right>");
    EXPECT_EQ(panes().path(Side::keeper), p(1));
    EXPECT_EQ(panes().path(Side::challenger), p(3));
    ASSERT_TRUE(wait_for([&] { return ready(); }));
    EXPECT_DOUBLE_EQ(panes().zoom_factor(), 1.0);
    expect_same_pixels(1, 3);
    EXPECT_EQ(at(Side::challenger, right.winfo("width") / 2, right.winfo("height") / 2),
              (Spot{3, spot->x, spot->y}));
    // Left skips nothing but the keeper: p2 again, and from p2 no photo is left that way.
    key("<Key-Left>");
    EXPECT_EQ(panes().path(Side::challenger), p(2));
    key("<Key-Left>");
    EXPECT_EQ(panes().path(Side::challenger), p(2));
    key("<Key-Right>");

    // Return: the challenger is kept, the photo after it challenges.
    key("<Key-Return>");
    EXPECT_EQ(panes().path(Side::keeper), p(3));
    EXPECT_EQ(panes().path(Side::challenger), p(4));
    EXPECT_EQ(panes().caption(Side::keeper), "3/5 p3.png 保留");
    ASSERT_TRUE(wait_for([&] { return ready(); }));
    expect_same_pixels(3, 4);

    // 1 from the challenger: it goes into album 1 and the challenger steps on.
    key("<Key-1>");
    const auto* album = app->album_data().find("A");
    ASSERT_NE(album, nullptr);
    EXPECT_EQ(*album, std::vector<std::string>{p(4)});
    EXPECT_EQ(panes().path(Side::keeper), p(3));
    EXPECT_EQ(panes().path(Side::challenger), p(5));
    EXPECT_EQ(panes().caption(Side::challenger), "4/4 p5.png");

    // A press on the keeper gives it the keys: 1 then puts the keeper away, and the challenger
    // is kept.
    const auto [kx, ky] = centre_of(panes().canvas(Side::keeper).path());
    press(panes().canvas(Side::keeper).path(), 10, 10, kx, ky);
    release(panes().canvas(Side::keeper).path(), 10, 10, kx, ky);
    EXPECT_EQ(panes().focus(), Side::keeper);
    key("<Key-1>");
    EXPECT_EQ(*album, (std::vector<std::string>{p(4), p(3)}));
    EXPECT_EQ(panes().path(Side::keeper), p(5));
    EXPECT_EQ(panes().path(Side::challenger), p(2));

    // Escape: one photo again, the keeper fitted as a fresh load shows it.
    key("<Key-Escape>");
    EXPECT_EQ(app->compare_panes(), nullptr);
    auto& v = app->display_convas();
    EXPECT_EQ(v.image_path(), p(5));
    EXPECT_FALSE(v.in_loupe());
    EXPECT_EQ(v.shown_size(), cv::Size(v.new_width(), v.new_height()));
    EXPECT_EQ(v.controls().mouse_wheel_label.cget("-text"), imaging::fit_label(v.scale_factor()));
}

TEST_F(CompareTest, ADragPansBothAShiftDragOnePaneAndItsOffsetStays) {
    import(3);
    app->display_convas().load_image(p(1));
    key("<Key-c>");
    ASSERT_TRUE(wait_for([&] { return ready(); }));
    const auto& right = panes().canvas(Side::challenger);
    warp(right, right.winfo("width") / 2, right.winfo("height") / 2);
    key("<Key-z>");
    const int cx = right.winfo("width") / 2, cy = right.winfo("height") / 2;
    const auto before = *at(Side::keeper, cx, cy);
    auto drag = [&](const tk::Widget& w, int dx, int dy, bool shift) {
        const std::string state = shift ? "Shift" : "";
        in().call("event", "generate", w.path(), "<ButtonPress-1>", "-x", cx, "-y", cy);
        in().call("event", "generate", w.path(), shift ? "<Shift-B1-Motion>" : "<B1-Motion>", "-x",
                  cx + dx, "-y", cy + dy, "-state", shift ? 0x101 : 0x100);
        in().call("event", "generate", w.path(), "<ButtonRelease-1>", "-x", cx + dx, "-y", cy + dy);
        in().update();
    };
    // A plain drag moves both photos under the pointer.
    drag(right, 40, 30, false);
    EXPECT_EQ(at(Side::keeper, cx, cy), (Spot{1, before.x - 40, before.y - 30}));
    EXPECT_EQ(at(Side::challenger, cx, cy), (Spot{2, before.x - 40, before.y - 30}));
    // With Shift, the challenger alone; a step keeps that offset.
    drag(right, -20, 10, true);
    EXPECT_EQ(at(Side::keeper, cx, cy), (Spot{1, before.x - 40, before.y - 30}));
    EXPECT_EQ(at(Side::challenger, cx, cy), (Spot{2, before.x - 20, before.y - 40}));
    key("<Key-Right>");
    ASSERT_TRUE(wait_for([&] { return ready(); }));
    EXPECT_EQ(at(Side::challenger, cx, cy), (Spot{3, before.x - 20, before.y - 40}));
    // Zoom steps act on both, around the same point.
    key("<Key-minus>");
    key("<Key-minus>");
    const auto k = at(Side::keeper, cx, cy), c = at(Side::challenger, cx - 20, cy + 10);
    ASSERT_TRUE(k && c);
    EXPECT_NEAR(k->x, c->x, 2);
    EXPECT_NEAR(k->y, c->y, 2);
    // f: both fitted, the offset gone.
    key("<Key-f>");
    EXPECT_EQ(panes().zoom_factor(), 0.0);
    EXPECT_EQ(panes().shown(Side::keeper).size(), panes().shown(Side::challenger).size());
    EXPECT_EQ(panes().shown_at(Side::keeper), panes().shown_at(Side::challenger));
}

TEST_F(CompareTest, WithOnePhotoThereIsNothingToCompare) {
    import(1);
    app->display_convas().load_image(p(1));
    key("<Key-c>");
    EXPECT_EQ(app->compare_panes(), nullptr);
    EXPECT_EQ(app->display_convas().image_path(), p(1));
}

// A photo shown by other means while comparing (a press on its cell, Home/End) ends compare
// and is shown, instead of loading under the panes where nobody sees it.
TEST_F(CompareTest, APhotoShownOtherwiseEndsCompareAndIsShown) {
    import(4);
    for (const char* how : {"End", "a cell"}) {
        SCOPED_TRACE(how);
        app->display_convas().load_image(p(1));
        key("<Key-c>");
        ASSERT_NE(app->compare_panes(), nullptr);
        if (std::string(how) == "End")
            key("<Key-End>");
        else
            app->display_convas().load_image(p(3));
        EXPECT_EQ(app->compare_panes(), nullptr);
        EXPECT_EQ(app->display_convas().image_path(), std::string(how) == "End" ? p(4) : p(3));
    }
}

} // namespace
