// The viewer on a real canvas: fitting, zoom, panning, rotation, browsing, the slideshow,
// fonts, keys, damaged files and the photo decoded ahead for "Next".
#include "app/app_fixture.h"
#include "support/test_access.h"

#include "base/tuning.h"

#include "imaging/decode.h"
#include "imaging/geometry.h"
#include "widgets/EditableListbox.h"
#include "widgets/ImageCanvas.h"

#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <iostream>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

class ViewerTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        in().call("wm", "geometry", ".", "1200x1000");
        size_canvas(1001, 900);
    }

    // Places the canvas at a fixed pixel size and waits until Tk reports it.
    void size_canvas(int w, int h) {
        in().call("place", "configure", canvas(), "-x", 0, "-y", 0, "-relx", 0, "-rely", 0,
                  "-relwidth", 0, "-relheight", 0, "-width", w, "-height", h);
        ASSERT_TRUE(wait_for(
            [&] { return v().widget().winfo("width") == w && v().widget().winfo("height") == h; }));
    }

    ImageCanvas& v() { return app->display_convas(); }
    std::string canvas() { return v().widget().path(); }
    std::string text(const tk::Widget& w) { return w.cget("-text"); }
    std::vector<std::string> labels() {
        return {text(v().controls().width_label), text(v().controls().height_label),
                text(v().controls().mouse_wheel_label)};
    }
    std::vector<double> coords(int item) {
        std::vector<double> out;
        for (auto& c : tk::to_list(in(), v().widget()("coords", item)))
            out.push_back(tk::to_double(in(), c));
        return out;
    }
    std::vector<std::string> items() {
        std::vector<std::string> out;
        for (auto& i : tk::to_list(in(), v().widget()("find", "all")))
            out.push_back(i.str());
        return out;
    }
    // The R,G,B values of one pixel of the shown photo image.
    std::vector<int> pixel(int x, int y) {
        std::vector<int> out;
        for (auto& c : tk::to_list(in(), in().call(v().image_tk()->name(), "get", x, y)))
            out.push_back(tk::to_int(in(), c));
        return out;
    }
    bool image_exists(const std::string& name) {
        for (auto& n : tk::to_list(in(), in().call("image", "names")))
            if (n.str() == name)
                return true;
        return false;
    }
    bool timer_pending(const std::string& id) {
        for (auto& t : tk::to_list(in(), in().call("after", "info")))
            if (t.str() == id)
                return true;
        return false;
    }
    // The text of the viewer's "cannot show" line, "" when there is none.
    std::string notice_text() {
        for (auto& i : tk::to_list(in(), v().widget()("find", "withtag", ImageCanvas::notice_tag)))
            if (v().widget()("type", i).str() == "text")
                return v().widget()("itemcget", i, "-text").str();
        return "";
    }
    // One notch, drawn as the event loop draws it once the events queued are handled.
    void wheel(long delta) {
        CanvasEvent e;
        e.delta = delta;
        v().on_mousewheel(e);
        v().render_now();
    }
    // Photos of distinct sizes so that each one is recognisable by its original_image().
    std::vector<std::string> three_photos() {
        return {write_photo("a.jpg", 400, 300), write_photo("b.jpg", 401, 300),
                write_photo("c.jpg", 402, 300)};
    }
    // Runs `fn` from the event loop, as a button or a timer would, so that an exception goes
    // through the background-error handler.
    void from_event_loop(std::function<void()> fn) {
        bool ran = false;
        tk::Command cmd(in(), tk::procedure([&](const std::vector<tk::Obj>&) {
                            ran = true;
                            fn();
                        }));
        in().call("after", 0, cmd.name());
        settle(); // also what Tcl reports of an error, which it does when idle
        EXPECT_TRUE(ran) << "the event loop never ran the call";
    }
};

TEST_F(ViewerTest, BuildsSevenControlsWithTextsPlacementAndTheSettingsFont) {
    struct Control {
        const tk::Widget& w;
        const char* cls;
        const char* text;
        double relx, rely, relwidth, relheight;
    };
    const std::vector<Control> controls = {
        {v().controls().mouse_wheel_label, "Label", "0%", 0.01, 0.2, 0.07, 0.03},
        {v().controls().width_label, "Label", "W:", 0.01, 0.4, 0.07, 0.03},
        {v().controls().height_label, "Label", "H:", 0.01, 0.6, 0.07, 0.03},
        {v().controls().rotate_button, "Button", "Rotate", 0.01, 0.8, 0.07, 0.03},
        {v().controls().pre_button, "Button", "Previous", 0.2, 0.95, 0.07, 0.04},
        {v().controls().next_button, "Button", "Next", 0.4, 0.95, 0.07, 0.04},
        {v().controls().autoplay_btn, "Button", "Play", 0.6, 0.95, 0.07, 0.04},
    };
    EXPECT_EQ(v().widget().cget("-background"), "#aaa");
    // Room for 16 points in every control, so none steps down to fit.
    size_canvas(2600, 1900);
    in().update();
    for (const auto& c : controls) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(in().call("winfo", "class", c.w.path()).str(), c.cls);
        EXPECT_EQ(in().call("winfo", "parent", c.w.path()).str(), canvas());
        EXPECT_EQ(text(c.w), c.text);
        EXPECT_EQ(c.w.cget("-background"), "#aaa");
        auto font = tk::to_list(in(), in().call(c.w.path(), "cget", "-font"));
        ASSERT_EQ(font.size(), 2u);
        EXPECT_EQ(font[0].str(), "Microsoft YaHei");
        EXPECT_EQ(font[1].str(), "16");
        auto info = tk::to_list(in(), in().call("place", "info", c.w.path()));
        std::map<std::string, double> o;
        for (size_t i = 0; i + 1 < info.size(); i += 2)
            if (info[i].str().rfind("-rel", 0) == 0)
                o[info[i].str()] = std::stod(info[i + 1].str());
        EXPECT_DOUBLE_EQ(o["-relx"], c.relx);
        EXPECT_DOUBLE_EQ(o["-rely"], c.rely);
        EXPECT_DOUBLE_EQ(o["-relwidth"], c.relwidth);
        EXPECT_DOUBLE_EQ(o["-relheight"], c.relheight);
    }
    EXPECT_FALSE(v().isPlay());
    EXPECT_FALSE(v().play_id());
    EXPECT_DOUBLE_EQ(v().scale_factor(), 1.0);
    EXPECT_TRUE(v().image_path().empty());
}

TEST_F(ViewerTest, FitsA4000x3000PhotoToA1001x900CanvasOnePixelShortAndCentred) {
    // PNG: the pixels come back exactly.
    const auto p = write_photo("big.png", 4000, 3000, {40, 120, 200});
    v().load_image(p);
    EXPECT_EQ(v().image_path(), p);
    EXPECT_DOUBLE_EQ(v().scale_factor(), 0.25025);
    EXPECT_EQ(v().new_width(), 1000);
    EXPECT_EQ(v().new_height(), 750);
    EXPECT_EQ(v().original_image().cols, 4000);
    EXPECT_EQ(v().original_image().rows, 3000);
    EXPECT_EQ(labels(), (std::vector<std::string>{"W:1000", "H:750", "25.0%"}));
    ASSERT_TRUE(v().win());
    EXPECT_EQ(coords(*v().win()), (std::vector<double>{0.5, 0}));
    EXPECT_EQ(v().widget()("itemcget", *v().win(), "-anchor").str(), "nw");
    EXPECT_EQ(v().widget()("itemcget", *v().win(), "-image").str(), v().image_tk()->name());
    EXPECT_EQ(tk::to_int(in(), in().call("image", "width", v().image_tk()->name())), 1000);
    EXPECT_EQ(tk::to_int(in(), in().call("image", "height", v().image_tk()->name())), 750);
    // Channels reach Tk in R,G,B order; the photo's top-left quarter is white.
    EXPECT_EQ(pixel(999, 749), (std::vector<int>{200, 120, 40}));
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{255, 255, 255}));

    // A second load replaces the photo image and the item; the old image is gone.
    const std::string old_image = v().image_tk()->name();
    // A photo smaller than the canvas is enlarged.
    v().load_image(write_photo("small.png", 300, 400));
    EXPECT_FALSE(image_exists(old_image));
    EXPECT_EQ(items().size(), 1u);
    EXPECT_DOUBLE_EQ(v().scale_factor(), 2.25);
    EXPECT_EQ(labels(), (std::vector<std::string>{"W:675", "H:900", "225.0%"}));
    EXPECT_EQ(coords(*v().win()), (std::vector<double>{163, 0}));
}

TEST_F(ViewerTest, WheelStepsFromTheFittedSize) {
    const auto p = write_photo("big.jpg", 4000, 3000);
    struct Case {
        long delta;
        int width, height;
        const char* zoom;
    };
    const std::vector<Case> cases = {
        {120, 1040, 780, "26%"}, {-120, 960, 720, "24%"}, {240, 1080, 810, "27%"},
        {60, 1000, 750, "25%"},  {-60, 1000, 750, "25%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        v().load_image(p);
        const std::string fitted_image = v().image_tk()->name();
        wheel(c.delta);
        EXPECT_EQ(v().image().cols, c.width);
        EXPECT_EQ(v().image().rows, c.height);
        EXPECT_EQ(labels(), (std::vector<std::string>{"W:" + std::to_string(c.width),
                                                      "H:" + std::to_string(c.height), c.zoom}));
        // Rendered again, even when the size did not change, and centred anew.
        EXPECT_NE(v().image_tk()->name(), fitted_image);
        EXPECT_EQ(coords(*v().win()), (std::vector<double>{(1001 - c.width) / 2.0, 0}));
        EXPECT_EQ(items().size(), 1u);
        // The fit stays as it was.
        EXPECT_EQ(v().new_width(), 1000);
        EXPECT_EQ(v().new_height(), 750);
        EXPECT_DOUBLE_EQ(v().scale_factor(), 0.25025);
    }
}

TEST_F(ViewerTest, WheelEventsOfX11AndOtherPlatformsZoomAlike) {
    const auto p = write_photo("big.jpg", 4000, 3000);
    struct Case {
        std::vector<tk::Obj> event;
        int width;
    };
    const std::vector<Case> cases = {
        {{"<Button-4>"}, 1040},
        {{"<Button-5>"}, 960},
        {{"<MouseWheel>", "-delta", 120}, 1040},
        {{"<MouseWheel>", "-delta", -240}, 920},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event[0].str());
        v().load_image(p);
        std::vector<tk::Obj> words{"event", "generate", canvas()};
        words.insert(words.end(), c.event.begin(), c.event.end());
        words.insert(words.end(), {"-x", 300, "-y", 300});
        in().evalv(words);
        in().update();
        EXPECT_EQ(v().image().cols, c.width);
    }
}

TEST_F(ViewerTest, ZoomStopsAtTheBoundAndTheLabelsTellWhatIsShown) {
    size_canvas(301, 200); // the bound is relative to the canvas: small pictures, quick steps
    struct Case {
        const char* what;
        int w0, h0;
        // The largest size allowed: 400 % of the photo, or 16 canvases, whichever is larger.
        long long max_width, max_height, max_area;
    };
    const std::vector<Case> cases = {
        {"400 % of the photo", 400, 300, 1600, 1200, 1600LL * 1200},
        {"16 canvases", 40, 30, 1LL << 30, 1LL << 30, 16LL * 301 * 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        v().load_image(write_photo("p" + std::to_string(c.w0) + ".jpg", c.w0, c.h0));
        std::vector<std::string> before;
        int steps = 0;
        for (; steps < 300; ++steps) {
            const int w = v().shown_size().width;
            before = labels();
            wheel(120);
            if (v().shown_size().width == w)
                break;
        }
        ASSERT_LT(steps, 300) << "the zoom never stopped growing";
        const auto shown = v().shown_size();
        EXPECT_LE(shown.width, c.max_width);
        EXPECT_LE(shown.height, c.max_height);
        EXPECT_LE(static_cast<long long>(shown.width) * shown.height, c.max_area);
        // One step more would have gone beyond it.
        const auto next = imaging::zoom_step(shown.width, shown.height, 120);
        EXPECT_TRUE(next.width > c.max_width || next.height > c.max_height ||
                    static_cast<long long>(next.width) * next.height > c.max_area);
        EXPECT_EQ(labels(), before);
        EXPECT_EQ(labels()[0], "W:" + std::to_string(shown.width));
        // What is drawn is the view's part and a margin, never the whole zoomed picture.
        const int drawn = tk::to_int(in(), in().call("image", "width", v().image_tk()->name()));
        EXPECT_EQ(drawn, v().image().cols);
        // (One pixel more where the picture's left edge falls between two pixels.)
        EXPECT_LE(v().image().cols, 301 + 2 * tuning::viewer_render_margin + 1);
        EXPECT_LE(v().image().rows, 200 + 2 * tuning::viewer_render_margin + 1);

        // Zooming out still works from there.
        wheel(-120);
        EXPECT_LT(v().shown_size().width, shown.width);
    }
}

TEST_F(ViewerTest, AStepThatWouldRenderNothingChangesNothing) {
    v().load_image(write_photo("big.jpg", 4000, 3000));
    const auto shown = labels();
    const std::string image = v().image_tk()->name();
    wheel(-120 * 25); // every side shrinks by 100%
    EXPECT_EQ(labels(), shown);
    EXPECT_EQ(v().image_tk()->name(), image);
    EXPECT_EQ(v().image().cols, 1000);
}

TEST_F(ViewerTest, DraggingPansTheViewAndTheOriginOutlivesLoadsZoomAndRotation) {
    const auto p = write_photo("big.jpg", 4000, 3000);
    v().load_image(p);
    in().call("event", "generate", canvas(), "<ButtonPress-1>", "-x", 100, "-y", 100);
    in().call("event", "generate", canvas(), "<B1-Motion>", "-x", 160, "-y", 130);
    in().call("event", "generate", canvas(), "<ButtonRelease-1>", "-x", 160, "-y", 130);
    in().update();
    auto origin = [&] {
        return std::pair{tk::to_double(in(), v().widget()("canvasx", 0)),
                         tk::to_double(in(), v().widget()("canvasy", 0))};
    };
    EXPECT_EQ(origin(), (std::pair{-60.0, -30.0}));
    for (auto step : std::vector<std::function<void()>>{
             [&] { v().load_image(p); }, [&] { wheel(120); }, [&] { v().rotate_image(); }}) {
        step();
        EXPECT_EQ(origin(), (std::pair{-60.0, -30.0}));
        EXPECT_EQ(coords(*v().win())[1], 0.0); // the item sits where it always does
    }
}

TEST_F(ViewerTest, FourQuarterTurnsRestoreThePhotoAndEachFitsAnew) {
    const auto p = write_photo("big.jpg", 4000, 3000);
    v().load_image(p);
    const cv::Mat loaded = v().original_image().clone();
    wheel(120); // a zoom that the turn ends

    v().rotate_image();
    EXPECT_EQ(v().original_image().cols, 3000);
    EXPECT_EQ(v().original_image().rows, 4000);
    EXPECT_EQ(v().new_width(), 675);
    EXPECT_EQ(v().new_height(), 900);
    EXPECT_EQ(labels(), (std::vector<std::string>{"W:675", "H:900", "22.0%"}));
    EXPECT_DOUBLE_EQ(v().scale_factor(), 0.25025); // the load's factor is kept
    EXPECT_EQ(items().size(), 1u);
    EXPECT_EQ(coords(*v().win()), (std::vector<double>{163, 0}));
    // Turned clockwise: the white top-left quarter is now at the top right.
    EXPECT_EQ(pixel(674, 0), (std::vector<int>{255, 255, 255}));
    EXPECT_NE(pixel(0, 0), (std::vector<int>{255, 255, 255}));

    for (int i = 0; i < 3; ++i)
        v().rotate_image();
    EXPECT_EQ(v().new_width(), 1000);
    EXPECT_EQ(labels(), (std::vector<std::string>{"W:1000", "H:750", "25.0%"}));
    ASSERT_EQ(v().original_image().size(), loaded.size());
    EXPECT_EQ(cv::norm(v().original_image(), loaded, cv::NORM_INF), 0.0);

    // Loading it again starts from the file, unturned.
    v().rotate_image();
    v().load_image(p);
    EXPECT_EQ(v().original_image().cols, 4000);
}

TEST_F(ViewerTest, WheelAndRotateBringThePictureBackAfterTheItemsWereDeleted) {
    const auto p = write_photo("big.jpg", 4000, 3000);
    for (auto step :
         std::vector<std::function<void()>>{[&] { wheel(120); }, [&] { v().rotate_image(); }}) {
        v().load_image(p);
        v().widget()("delete", "all");
        ASSERT_TRUE(items().empty());
        step();
        ASSERT_EQ(items().size(), 1u);
        EXPECT_EQ(v().widget()("itemcget", *v().win(), "-image").str(), v().image_tk()->name());
    }
}

TEST_F(ViewerTest, EmptyViewerIgnoresWheelAndRotate) {
    wheel(120);
    v().rotate_image();
    EXPECT_EQ(labels(), (std::vector<std::string>{"W:", "H:", "0%"}));
    EXPECT_TRUE(items().empty());
    EXPECT_FALSE(v().image_tk());
}

TEST_F(ViewerTest, PreviousAndNextStopAtTheEndsAndChangeNothingThere) {
    const auto photos = three_photos();
    TestAccess::all_photoes(*app) = photos;
    v().load_image(photos[0]);
    const std::string shown = v().image_tk()->name();
    EXPECT_EQ(v().get_index(true), -1);
    EXPECT_FALSE(v().pre_image());
    EXPECT_EQ(v().image_tk()->name(), shown);
    EXPECT_EQ(v().image_path(), photos[0]);

    EXPECT_TRUE(v().next_image());
    EXPECT_EQ(v().image_path(), photos[1]);
    EXPECT_EQ(v().original_image().cols, 401);
    EXPECT_TRUE(v().next_image());
    EXPECT_EQ(v().image_path(), photos[2]);
    EXPECT_EQ(v().get_index(false), -1);
    const std::string last = v().image_tk()->name();
    EXPECT_FALSE(v().next_image());
    EXPECT_EQ(v().image_tk()->name(), last);
    EXPECT_EQ(v().image_path(), photos[2]);
    EXPECT_TRUE(v().pre_image());
    EXPECT_EQ(v().image_path(), photos[1]);
}

TEST_F(ViewerTest, APathTwiceInTheListCountsAtItsFirstPlace) {
    const auto photos = three_photos();
    TestAccess::all_photoes(*app) = {photos[0], photos[1], photos[0], photos[2]};
    v().load_image(photos[0]);
    EXPECT_EQ(v().get_index(false), 1);
    EXPECT_EQ(v().get_index(true), -1);
}

TEST_F(ViewerTest, APhotoOutsideTheListHasNoNeighbours) {
    const auto photos = three_photos();
    TestAccess::all_photoes(*app) = {photos[0], photos[1]};
    v().load_image(photos[2]);
    const std::string shown = v().image_tk()->name();
    EXPECT_FALSE(v().pre_image());
    EXPECT_FALSE(v().next_image());
    v().auto_play();
    EXPECT_EQ(text(v().controls().autoplay_btn), "Play");
    EXPECT_FALSE(v().play_id());
    EXPECT_EQ(v().image_tk()->name(), shown);
}

TEST_F(ViewerTest, PlayStepsOnceASecondAndEndsAtTheEndOfTheList) {
    const auto photos = three_photos();
    TestAccess::all_photoes(*app) = photos;
    v().load_image(photos[0]);

    const auto start = Clock::now();
    in().call(v().controls().autoplay_btn.path(), "invoke");
    EXPECT_EQ(v().image_path(), photos[1]); // the first step is immediate
    EXPECT_EQ(text(v().controls().autoplay_btn), "Suspend");
    ASSERT_TRUE(v().play_id());
    EXPECT_TRUE(v().isPlay());

    ASSERT_TRUE(wait_for([&] { return v().image_path() == photos[2]; }, 5));
    ASSERT_TRUE(v().play_id());
    const std::string last_timer = *v().play_id();
    const auto second = Clock::now() - start;
    EXPECT_GE(second, std::chrono::milliseconds(950));
    EXPECT_EQ(text(v().controls().autoplay_btn), "Suspend");

    ASSERT_TRUE(wait_for([&] { return text(v().controls().autoplay_btn) == "Play"; }, 5));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_FALSE(v().play_id());
    EXPECT_FALSE(v().isPlay());
    EXPECT_EQ(v().image_path(), photos[2]);
    EXPECT_FALSE(timer_pending(last_timer));

    // A show that ended by itself starts again at the next press, at once.
    v().load_image(photos[0]);
    v().auto_play();
    EXPECT_EQ(v().image_path(), photos[1]);
    EXPECT_EQ(text(v().controls().autoplay_btn), "Suspend");
}

TEST_F(ViewerTest, SuspendCancelsThePendingStep) {
    const auto photos = three_photos();
    TestAccess::all_photoes(*app) = photos;
    v().load_image(photos[0]);
    v().auto_play();
    ASSERT_TRUE(v().play_id());
    const std::string timer = *v().play_id();
    v().auto_play();
    EXPECT_EQ(text(v().controls().autoplay_btn), "Play");
    EXPECT_FALSE(v().play_id());
    EXPECT_FALSE(v().isPlay());
    EXPECT_FALSE(timer_pending(timer));
    // Longer than a step of the show: no step comes any more.
    pump(1300);
    EXPECT_EQ(v().image_path(), photos[1]);
    // With no timer held, cancelling again changes nothing.
    v().cancle_play();
    EXPECT_EQ(text(v().controls().autoplay_btn), "Play");
}

TEST_F(ViewerTest, PlayWithNothingToShowKeepsPlay) {
    // Empty list, nothing shown yet, and the last photo shown.
    v().auto_play();
    EXPECT_EQ(text(v().controls().autoplay_btn), "Play");
    const auto photos = three_photos();
    TestAccess::all_photoes(*app) = photos;
    v().auto_play();
    EXPECT_EQ(text(v().controls().autoplay_btn), "Play");
    EXPECT_FALSE(v().image_tk());
    v().load_image(photos[2]);
    v().auto_play();
    EXPECT_EQ(text(v().controls().autoplay_btn), "Play");
    EXPECT_FALSE(v().play_id());
    EXPECT_EQ(v().image_path(), photos[2]);
}

TEST_F(ViewerTest, ASlideshowStepThatCannotLoadItsPhotoEndsTheShow) {
    const auto photos = three_photos();
    const auto bad = (dir->path() / "bad.jpg").string();
    testing_support::write_file(bad, "not a picture");
    TestAccess::all_photoes(*app) = {photos[0], photos[1], bad, photos[2]};
    v().load_image(photos[0]);
    v().auto_play();
    ASSERT_EQ(v().image_path(), photos[1]);
    ASSERT_TRUE(v().play_id());
    const std::string timer = *v().play_id();
    const std::string shown = v().image_tk()->name();
    ASSERT_TRUE(wait_for([&] { return v().image_path() == bad && !v().isPlay(); }, 5));
    settle(); // Tcl reports the step's error when idle
    EXPECT_EQ(text(v().controls().autoplay_btn), "Play");
    EXPECT_FALSE(v().play_id());
    EXPECT_FALSE(v().isPlay());
    EXPECT_FALSE(timer_pending(timer));
    EXPECT_NE(in().last_background_error().find("bad.jpg"), std::string::npos);
    // The photo before it stays on screen with the reason over it, and "Next" goes on past the
    // damaged one.
    EXPECT_EQ(v().image_tk()->name(), shown);
    EXPECT_EQ(notice_text().rfind("无法显示 bad.jpg：", 0), 0u) << notice_text();
    EXPECT_TRUE(v().next_image());
    EXPECT_EQ(v().image_path(), photos[2]);
    EXPECT_EQ(notice_text(), "");
}

TEST_F(ViewerTest, APhotoThatCannotBeShownSaysSoOnTheCanvasWhenPressedInTheStrip) {
    const auto good = write_photo("good.jpg", 400, 300);
    // A header that claims 65000 x 65000 pixels.
    const auto huge = write_photo("huge.jpg", 64, 48);
    std::string bytes = testing_support::read_file(huge);
    const auto sof = bytes.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    bytes.replace(sof + 5, 4, "\xfd\xe8\xfd\xe8");
    testing_support::write_file(huge, bytes);
    // Made unreadable after the import.
    const auto locked = write_photo("locked.jpg", 64, 48);
    for (const auto& p : {good, huge, locked})
        app->add_thumbnail(p);
    fs::permissions(locked, fs::perms::none);
    const bool root = ::access(locked.c_str(), R_OK) == 0;
    settle();

    auto& canvas = app->thumbnail_canvas();
    for (size_t i : {1u, 2u}) {
        const auto& t = app->photo_frame_labels().at(i);
        SCOPED_TRACE(t->image_path());
        if (i == 2 && root)
            continue; // a user who may read any file
        auto c = tk::to_list(in(), canvas("coords", t->item()));
        const double left = tk::to_double(in(), canvas("canvasx", 0));
        const int x = static_cast<int>(tk::to_double(in(), c[0]) - left) + 60;
        const int rx = canvas.winfo("rootx") + x, ry = canvas.winfo("rooty") + 60;
        press(canvas.path(), x, 60, rx, ry);
        release(canvas.path(), x, 60, rx, ry);
        // A picture decoded reduced at first may fail only in its full decode, a moment later.
        EXPECT_TRUE(wait_for([&] { return !notice_text().empty(); }, 10));
        const std::string name = fs::path(t->image_path()).filename().string();
        const std::string notice = notice_text();
        EXPECT_EQ(notice.rfind("无法显示 " + name + "：", 0), 0u) << notice;
        EXPECT_GT(notice.size(), std::string("无法显示 ：").size() + name.size() + 4);
        if (i == 2) {
            EXPECT_NE(notice.find("Permission denied"), std::string::npos) << notice;
        }
    }
}

TEST_F(ViewerTest, UpdateFontSetsTheSizeOnAllSevenAndKeepsTheirTexts) {
    v().load_image(write_photo("big.jpg", 4000, 3000));
    wheel(120);
    const std::vector<const tk::Widget*> controls = {
        &v().controls().mouse_wheel_label, &v().controls().width_label,
        &v().controls().height_label,      &v().controls().rotate_button,
        &v().controls().pre_button,        &v().controls().next_button,
        &v().controls().autoplay_btn};
    std::vector<std::string> texts;
    for (auto* w : controls)
        texts.push_back(text(*w));
    // Room for 20 points in every control, so none steps down to fit.
    size_canvas(2600, 1900);
    in().update();
    app->settings().set("text_size", 20);
    app->settings().set("text_font", "Noto Sans");
    v().updateFont();
    for (size_t i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        auto font = tk::to_list(in(), in().call(controls[i]->path(), "cget", "-font"));
        ASSERT_EQ(font.size(), 2u);
        EXPECT_EQ(font[0].str(), "Noto Sans");
        EXPECT_EQ(font[1].str(), "20");
        EXPECT_EQ(text(*controls[i]), texts[i]);
    }
    EXPECT_EQ(texts[0], "26%");
}

TEST_F(ViewerTest, KeysBrowseTurnZoomAndPlayExceptWhileTypingAnAlbumName) {
    const auto photos = three_photos();
    TestAccess::all_photoes(*app) = photos;
    v().load_image(photos[0]);
    auto key = [&](const std::string& target, const char* event) {
        in().call("focus", "-force", target);
        in().update();
        in().call("event", "generate", target, event);
        in().update();
    };

    const std::string entry = app->editable_listbox().nameEntry.path();
    for (const char* event : {"<Key-Right>", "<Key-r>", "<Key-plus>", "<Key-space>"})
        key(entry, event);
    EXPECT_EQ(v().image_path(), photos[0]);
    EXPECT_EQ(v().original_image().cols, 400);
    EXPECT_EQ(v().image().cols, 1001);
    EXPECT_EQ(text(v().controls().autoplay_btn), "Play");
    EXPECT_EQ(in().call(entry, "get").str(), "r+ "); // the entry got the text instead

    key(canvas(), "<Key-Right>");
    EXPECT_EQ(v().image_path(), photos[1]);
    key(".", "<Key-Left>");
    EXPECT_EQ(v().image_path(), photos[0]);
    key(canvas(), "<Key-r>");
    EXPECT_EQ(v().original_image().rows, 400);
    key(canvas(), "<Key-plus>");
    EXPECT_EQ(v().image().cols, 675 + 27);
    key(canvas(), "<Key-minus>");
    EXPECT_EQ(v().image().cols, 702 - 28);
    key(app->album_listbox().path(), "<Key-space>");
    EXPECT_EQ(text(v().controls().autoplay_btn), "Suspend");
    key(canvas(), "<Key-space>");
    EXPECT_EQ(text(v().controls().autoplay_btn), "Play");

    // Space on the focused play button presses it once (Tk invokes it 100 ms later), not twice.
    key(v().controls().autoplay_btn.path(), "<Key-space>");
    EXPECT_EQ(text(v().controls().autoplay_btn), "Play");
    EXPECT_TRUE(wait_for([&] { return text(v().controls().autoplay_btn) == "Suspend"; }, 2));
    // Time for a second press, were there one: the show stays on.
    pump(200);
    EXPECT_EQ(text(v().controls().autoplay_btn), "Suspend");
}

TEST_F(ViewerTest, KeysWorkBeforeTheAlbumEditorExists) {
    // The key handler looks the entry up at key time; without one it just acts.
    auto editor = std::move(TestAccess::editable_listbox(*app));
    const auto photos = three_photos();
    TestAccess::all_photoes(*app) = photos;
    v().load_image(photos[0]);
    in().call("focus", "-force", canvas());
    in().update();
    in().call("event", "generate", canvas(), "<Key-Right>");
    in().update();
    EXPECT_EQ(v().image_path(), photos[1]);
    TestAccess::editable_listbox(*app) = std::move(editor);
}

void write_truncated_jpeg(const std::string& p) {
    cv::Mat m(300, 400, CV_8UC3, cv::Scalar(10, 200, 30));
    cv::randu(m, 0, 255);
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", m, bytes);
    testing_support::write_file(p, std::string(bytes.begin(), bytes.begin() + bytes.size() / 2));
}

TEST_F(ViewerTest, UnreadableFilesLeaveScreenAndLabelsAndReportOneLine) {
    const auto good = write_photo("big.jpg", 4000, 3000);
    const auto after = write_photo("next.jpg", 800, 600);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"zero.jpg", [](const std::string& p) { testing_support::write_file(p, ""); }},
        {"cut.jpg", write_truncated_jpeg},
        {"text.jpg",
         [](const std::string& p) { testing_support::write_file(p, "just some text\n"); }},
        {"missing.jpg", [](const std::string&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bad = (dir->path() / c.name).string();
        c.make(bad);
        TestAccess::all_photoes(*app) = {good, bad, after};
        v().load_image(good);
        std::string shown;

        testing::internal::CaptureStderr();
        // What is on screen just before: the exact fit of `good` may have come in meanwhile.
        from_event_loop([&] {
            shown = v().image_tk()->name();
            v().load_image(bad);
        });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.name), std::string::npos) << err;

        EXPECT_EQ(v().image_path(), bad);
        EXPECT_TRUE(v().original_image().empty());
        EXPECT_EQ(labels(), (std::vector<std::string>{"W:1000", "H:750", "25.0%"}));
        EXPECT_EQ(v().image_tk()->name(), shown);
        EXPECT_EQ(v().image().cols, 1000);
        EXPECT_EQ(v().new_width(), 1000);
        EXPECT_DOUBLE_EQ(v().scale_factor(), 0.25025);
        EXPECT_EQ(coords(*v().win()), (std::vector<double>{0.5, 0}));
        // The picture and, over it, the line that says why the photo is not shown.
        EXPECT_EQ(items().size(), 3u);
        const std::string notice = notice_text();
        EXPECT_EQ(notice.rfind(std::string("无法显示 ") + c.name + "：", 0), 0u) << notice;
        EXPECT_GT(notice.size(), std::string("无法显示 ").size() + strlen(c.name) + 4) << notice;
        EXPECT_EQ(notice.find(dir->path().string()), std::string::npos) << notice;

        // Rotate and the wheel do nothing until a photo loads; browsing goes on from here.
        v().rotate_image();
        wheel(120);
        EXPECT_EQ(labels(), (std::vector<std::string>{"W:1000", "H:750", "25.0%"}));
        EXPECT_EQ(v().image_tk()->name(), shown);
        EXPECT_FALSE(notice_text().empty());
        from_event_loop([&] { v().next_image(); });
        EXPECT_EQ(v().image_path(), after);
        EXPECT_EQ(v().original_image().cols, 800);
        EXPECT_EQ(notice_text(), "");
        EXPECT_EQ(items().size(), 1u);
    }
}

TEST_F(ViewerTest, APhotoTooElongatedToFitClearsTheOldPictureAndItsLabelsAndHoldsTheNewPhoto) {
    const auto good = write_photo("big.jpg", 4000, 3000);
    const auto tall = write_photo("tall.png", 1, 20000);
    v().load_image(good);
    testing::internal::CaptureStderr();
    from_event_loop([&] { v().load_image(tall); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    const auto f = imaging::fit(1, 20000, 1001, 900);
    EXPECT_EQ(v().image_path(), tall);
    EXPECT_EQ(v().original_image().cols, 1);
    EXPECT_EQ(v().original_image().rows, 20000);
    EXPECT_DOUBLE_EQ(v().scale_factor(), f.factor);
    EXPECT_EQ(v().new_width(), 0);
    EXPECT_EQ(v().new_height(), f.height);
    // Neither the old picture nor its sizes stay beside the reason.
    const std::vector<std::string> empty_labels{"W:", "H:", "0%"};
    EXPECT_EQ(labels(), empty_labels);
    EXPECT_FALSE(v().image_tk());
    EXPECT_EQ(items().size(), 2u); // the notice and its background
    EXPECT_NE(notice_text().find("too elongated"), std::string::npos) << notice_text();

    // The wheel has nothing to zoom: it does nothing.
    wheel(120);
    EXPECT_FALSE(v().image_tk());
    EXPECT_EQ(labels(), empty_labels);
    // Turned, it is still too thin to show (20000 x 1 gives a height of 0).
    EXPECT_THROW(v().rotate_image(), ViewerError);
    EXPECT_EQ(v().original_image().cols, 20000);
    EXPECT_EQ(labels(), empty_labels);
    EXPECT_FALSE(v().image_tk());
}

TEST_F(ViewerTest, NextUsesThePhotoDecodedAheadAndShowsTheSamePixels) {
    const auto a = write_photo("wide.jpg", 3000, 2000, {10, 20, 30});
    const auto b = write_photo("tall.jpg", 2000, 3000, {200, 100, 50});
    TestAccess::all_photoes(*app) = {a, b};
    v().load_image(a);
    ASSERT_TRUE(wait_for([&] { return v().prepared(b); }, 10));
    v().next_image();
    const cv::Mat ahead = v().image().clone();
    const std::string label = labels()[2];

    // The same photo decoded on the spot: a new time stamp, so that the viewer does not show the
    // picture it holds.
    std::filesystem::last_write_time(b,
                                     std::filesystem::last_write_time(b) + std::chrono::seconds(1));
    const unsigned decoded = v().decodes().fitted;
    TestAccess::all_photoes(*app) = {b};
    v().load_image(b);
    EXPECT_EQ(v().decodes().fitted, decoded + 1);
    ASSERT_EQ(v().image().size(), ahead.size());
    EXPECT_EQ(cv::norm(v().image(), ahead, cv::NORM_INF), 0.0);
    EXPECT_EQ(labels()[2], label);
}

TEST_F(ViewerTest, NextShowsTheFileAsItIsNowNotAsItWasDecodedAhead) {
    const auto a = write_photo("a.jpg", 400, 300);
    const auto b = write_photo("b.jpg", 400, 300);
    TestAccess::all_photoes(*app) = {a, b};
    v().load_image(a);
    ASSERT_TRUE(wait_for([&] { return v().prepared(b); }, 10));
    write_photo("b.jpg", 300, 500);
    v().next_image();
    EXPECT_EQ(v().original_image().cols, 300);
    EXPECT_EQ(v().original_image().rows, 500);
}

TEST_F(ViewerTest, NextAfterTheCanvasChangedSizeFitsTheNewSize) {
    const auto a = write_photo("a.jpg", 4000, 3000);
    const auto b = write_photo("b.jpg", 4000, 3000);
    TestAccess::all_photoes(*app) = {a, b};
    v().load_image(a);
    ASSERT_TRUE(wait_for([&] { return v().prepared(b); }, 10));
    size_canvas(801, 700);
    v().next_image();
    const auto f = imaging::fit(4000, 3000, 801, 700);
    EXPECT_EQ(v().new_width(), f.width);
    EXPECT_EQ(v().image().cols, f.width);
    EXPECT_EQ(v().image().rows, f.height);
}

// Writes `picture` to `p` as a JPEG of `quality` whose EXIF block, right after SOI, holds the
// orientation alone (no block when `orientation` is 0); returns the path.
std::string write_jpeg(const std::filesystem::path& p, const cv::Mat& picture, int quality,
                       int orientation) {
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, quality});
    if (orientation) {
        const unsigned char o = static_cast<unsigned char>(orientation);
        const std::vector<unsigned char> app1 = {
            0xFF, 0xE1, 0, 34,   'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8,
            0,    1,    1, 0x12, 0,   3,   0,   0,   0, 1, 0,   o,   0, 0,    0, 0, 0, 0};
        jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    }
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
    return p.string();
}

// A JPEG with detail at every scale down to the pixel, as a camera photo has.
std::string write_camera_photo(const std::filesystem::path& p, int w, int h, int orientation) {
    cv::RNG rng(static_cast<uint64_t>(w) * 7 + static_cast<uint64_t>(orientation));
    cv::Mat corners(3, 3, CV_8UC3);
    rng.fill(corners, cv::RNG::UNIFORM, 30, 225);
    cv::Mat sum;
    cv::resize(corners, sum, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    sum.convertTo(sum, CV_16SC3);
    for (int div : {1, 4, 16, 64}) {
        cv::Mat n(std::max(2, h / div), std::max(2, w / div), CV_16SC3), up;
        rng.fill(n, cv::RNG::NORMAL, 0, div == 1 ? 3 : 20);
        cv::resize(n, up, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
        sum += up;
    }
    cv::Mat photo;
    sum.convertTo(photo, CV_8UC3);
    return write_jpeg(p, photo, 90, orientation);
}

// The exact fitted picture: the full decode, resized as the fit resizes it.
cv::Mat fitted_from_full(const std::string& path, int w, int h) {
    cv::Mat out;
    cv::resize(imaging::decode_full(path), out, cv::Size(w, h));
    return out;
}

// A proper downscale of the full decode, which the first picture after a press must be close to.
cv::Mat area_resized_full(const std::string& path, int w, int h) {
    cv::Mat out;
    cv::resize(imaging::decode_full(path), out, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    return out;
}

TEST_F(ViewerTest, APressShowsAnAreaResizeAtOnceAndTheExactFitWhenTheFullPictureIsIn) {
    // About twice and about five times the canvas, as stored and turned a quarter.
    struct Case {
        int w, h, orientation;
    };
    for (const Case c :
         {Case{3000, 2000, 0}, Case{3000, 2000, 6}, Case{5000, 3000, 0}, Case{5000, 3000, 6}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " orientation " +
                     std::to_string(c.orientation));
        const auto p = write_camera_photo(dir->path() / "camera.jpg", c.w, c.h, c.orientation);
        const int w = c.orientation ? c.h : c.w, h = c.orientation ? c.w : c.h;
        v().load_image(p);
        const auto f = imaging::fit(w, h, 1001, 900);
        EXPECT_EQ(v().new_width(), f.width);
        EXPECT_EQ(v().new_height(), f.height);
        EXPECT_EQ(labels(), (std::vector<std::string>{"W:" + std::to_string(f.width),
                                                      "H:" + std::to_string(f.height),
                                                      imaging::fit_label(f.factor)}));
        // Shown before the full picture is there: close to a proper downscale of it.
        EXPECT_TRUE(v().full_pending());
        ASSERT_EQ(v().image().size(), cv::Size(f.width, f.height));
        EXPECT_GE(cv::PSNR(v().image(), area_resized_full(p, f.width, f.height)), 36.0);
        const std::string first = v().image_tk()->name();

        // The full picture coming in puts the exact fitted picture in its place, in one photo.
        ASSERT_TRUE(wait_for([&] { return !v().full_pending(); }, 10));
        const cv::Mat exact = fitted_from_full(p, f.width, f.height);
        ASSERT_EQ(v().image().size(), exact.size());
        EXPECT_EQ(cv::norm(v().image(), exact, cv::NORM_INF), 0.0);
        EXPECT_NE(v().image_tk()->name(), first);
        EXPECT_FALSE(image_exists(first));
        EXPECT_EQ(v().widget()("itemcget", *v().win(), "-image").str(), v().image_tk()->name());
        EXPECT_EQ(v().original_image().cols, w);
        EXPECT_EQ(v().original_image().rows, h);
        EXPECT_EQ(labels()[0], "W:" + std::to_string(f.width));
    }
}

TEST_F(ViewerTest, NextShowsThePreparedPhotoAndThenItsExactFit) {
    const auto a = write_camera_photo(dir->path() / "a.jpg", 3000, 2000, 0);
    const auto b = write_camera_photo(dir->path() / "b.jpg", 3000, 2000, 3);
    TestAccess::all_photoes(*app) = {a, b};
    v().load_image(a);
    ASSERT_TRUE(wait_for([&] { return v().prepared(b); }, 10));
    v().next_image();
    const auto f = imaging::fit(3000, 2000, 1001, 900);
    ASSERT_EQ(v().image().size(), cv::Size(f.width, f.height));
    EXPECT_GE(cv::PSNR(v().image(), area_resized_full(b, f.width, f.height)), 36.0);
    ASSERT_TRUE(wait_for([&] { return !v().full_pending(); }, 10));
    EXPECT_EQ(cv::norm(v().image(), fitted_from_full(b, f.width, f.height), cv::NORM_INF), 0.0);
    EXPECT_EQ(v().original_image().size(), cv::Size(3000, 2000));
}

TEST_F(ViewerTest, AskingForTheFullPictureBeforeItCameShowsTheExactFit) {
    const auto p = write_camera_photo(dir->path() / "camera.jpg", 3000, 2000, 0);
    v().load_image(p);
    ASSERT_TRUE(v().full_pending());
    EXPECT_EQ(v().original_image().size(), cv::Size(3000, 2000));
    const auto f = imaging::fit(3000, 2000, 1001, 900);
    EXPECT_EQ(cv::norm(v().image(), fitted_from_full(p, f.width, f.height), cv::NORM_INF), 0.0);
}

TEST_F(ViewerTest, TheFirstZoomStepAndTurnAfterAPressShowTheFullPicturesPixels) {
    const auto p = write_camera_photo(dir->path() / "camera.jpg", 3000, 2000, 0);
    const cv::Mat full = imaging::decode_full(p);
    for (const char* step : {"wheel", "rotate"}) {
        SCOPED_TRACE(step);
        v().load_image(p); // straight away, before the worker can have finished
        cv::Mat expected;
        if (std::string(step) == "wheel") {
            wheel(120);
            const auto z = imaging::zoom_step(v().new_width(), v().new_height(), 120);
            cv::resize(full, expected, cv::Size(z.width, z.height));
        } else {
            v().rotate_image();
            cv::Mat turned;
            cv::rotate(full, turned, cv::ROTATE_90_CLOCKWISE);
            const auto f = imaging::fit(turned.cols, turned.rows, 1001, 900);
            cv::resize(turned, expected, cv::Size(f.width, f.height));
        }
        EXPECT_FALSE(v().full_pending());
        ASSERT_EQ(v().image().size(), expected.size());
        EXPECT_EQ(cv::norm(v().image(), expected, cv::NORM_INF), 0.0);
    }
}

TEST_F(ViewerTest, ThePhotoAheadIsPreparedEvenWhileItsFullPictureIsBeingDecoded) {
    // Back and forth between two photos: the worker may still be decoding b in full (for the
    // zoom) when a asks for b to be prepared as its next photo.
    const auto a = write_camera_photo(dir->path() / "a.jpg", 3000, 2000, 0);
    const auto b = write_camera_photo(dir->path() / "b.jpg", 3000, 2000, 3);
    TestAccess::all_photoes(*app) = {a, b};
    for (int round = 0; round < 3; ++round) {
        v().load_image(a);
        ASSERT_TRUE(wait_for([&] { return v().prepared(b); }, 10)) << "round " << round;
        v().next_image();
    }
}

TEST_F(ViewerTest, ClosingTheWindowDuringAShowLeavesNoTimer) {
    const auto photos = three_photos();
    TestAccess::all_photoes(*app) = photos;
    v().load_image(photos[0]);
    v().auto_play();
    ASSERT_TRUE(v().play_id());
    const std::string timer = *v().play_id();
    in().call("destroy", ".");
    ASSERT_FALSE(app->alive());
    TestAccess::display_convas(*app).reset();
    EXPECT_FALSE(timer_pending(timer));
}

} // namespace

namespace {

// A 6000 x 4000 JPEG whose left half is a 1-pixel checkerboard (white where x + y is even) and
// whose right half is grey, stored with the EXIF orientation given (0: no EXIF block).
std::string write_checkerboard(const std::filesystem::path& p, int orientation) {
    cv::Mat m(4000, 6000, CV_8UC3, cv::Scalar(128, 128, 128));
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols / 2; ++x)
            m.at<cv::Vec3b>(y, x) = (x + y) % 2 ? cv::Vec3b(0, 0, 0) : cv::Vec3b(255, 255, 255);
    return write_jpeg(p, m, 100, orientation);
}

} // namespace

TEST_F(ViewerTest, LoupeShowsPhotoPixelsOneToOneAroundThePointerAndZAgainFits) {
    struct Case {
        const char* what;
        int orientation;
        bool rotate;
        // Where the pointer goes, as a fraction of the fitted picture (over the checkerboard).
        double fx, fy;
        int width, height; // of the photo as shown
    };
    const std::vector<Case> cases = {
        {"upright", 0, false, 0.25, 0.5, 6000, 4000},
        {"EXIF orientation 6", 6, false, 0.5, 0.25, 4000, 6000},
        {"after Rotate", 0, true, 0.5, 0.25, 4000, 6000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = write_checkerboard(
            dir->path() / ("board" + std::to_string(c.orientation) + ".jpg"), c.orientation);
        v().load_image(path);
        if (c.rotate)
            v().rotate_image();
        const auto fitted = labels();
        const int fitted_width = v().shown_size().width;
        // The exact fit, as it stands once the full decode is in.
        cv::Mat fitted_picture;
        cv::resize(v().original_image(), fitted_picture, v().shown_size());
        const double left = imaging::x_gap(1001, v().shown_size().width);
        const int px = static_cast<int>(left + c.fx * v().shown_size().width);
        const int py = static_cast<int>(c.fy * v().shown_size().height);
        in().call("event", "generate", canvas(), "<Motion>", "-warp", 1, "-x", px, "-y", py);
        in().update();

        v().loupe();
        EXPECT_TRUE(v().in_loupe());
        EXPECT_EQ(labels(), (std::vector<std::string>{"W:" + std::to_string(c.width),
                                                      "H:" + std::to_string(c.height), "100%"}));
        EXPECT_EQ(v().shown_size(), cv::Size(c.width, c.height));
        // The photo point that was under the pointer is still there, at one photo pixel per
        // screen pixel: the canvas point under the pointer, in the drawn part's pixels.
        auto item = coords(*v().win());
        const double cx = tk::to_double(in(), v().widget()("canvasx", px));
        const double cy = tk::to_double(in(), v().widget()("canvasy", py));
        const int ix = static_cast<int>(cx - item[0]);
        const int iy = static_cast<int>(cy - item[1]);
        ASSERT_GE(ix, 4);
        ASSERT_GE(iy, 4);
        ASSERT_LT(ix + 4, v().image().cols);
        ASSERT_LT(iy + 4, v().image().rows);
        const int u = v().part_origin().x + ix;
        const int w = v().part_origin().y + iy;
        // Within the photo pixels of one screen pixel of the fit (the pointer's whole pixels).
        const double per_pixel = static_cast<double>(c.width) / fitted_width + 1;
        EXPECT_NEAR(u, c.fx * c.width, per_pixel);
        EXPECT_NEAR(w, c.fy * c.height, per_pixel);
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const int g = pixel(ix + dx, iy + dy)[1];
                const bool white = (u + dx + w + dy) % 2 == 0;
                // A turn keeps a checkerboard a checkerboard, with white where the sum of the
                // coordinates is even or odd: the neighbours alternate either way.
                const int right = pixel(ix + dx + 1, iy + dy)[1];
                EXPECT_GT(std::abs(g - right), 150) << dx << "," << dy;
                (void)white;
            }
        // Memory stays at about the canvas's size.
        EXPECT_LE(v().image().cols, 1001 + 2 * tuning::viewer_render_margin + 1);
        EXPECT_LE(v().image().rows, 900 + 2 * tuning::viewer_render_margin + 1);

        // z again: the fit, labels and picture as the load (or the turn) showed them.
        v().loupe();
        EXPECT_FALSE(v().in_loupe());
        EXPECT_EQ(labels(), fitted);
        EXPECT_EQ(cv::norm(v().image(), fitted_picture, cv::NORM_INF), 0);
        EXPECT_EQ(tk::to_double(in(), v().widget()("canvasx", 0)), 0);
        EXPECT_EQ(tk::to_double(in(), v().widget()("canvasy", 0)), 0);
    }
}

// The loupe moves the view to its point; that is no pan of the user's. The next photo, or the
// same one turned, is shown where the user's own pan puts it, and its loupe around the pointer.
TEST_F(ViewerTest, TheLoupeLeavesNoPanBehindForTheNextPhotoOrATurn) {
    const auto first = write_camera_photo(dir->path() / "first.jpg", 3000, 2000, 0);
    const auto second = write_camera_photo(dir->path() / "second.jpg", 2400, 1600, 0);
    TestAccess::all_photoes(*app) = {first, second};
    auto view = [&] {
        return std::pair<double, double>{tk::to_double(in(), v().widget()("canvasx", 0)),
                                         tk::to_double(in(), v().widget()("canvasy", 0))};
    };
    auto pointer_at = [&](int x, int y) {
        in().call("event", "generate", canvas(), "<Motion>", "-warp", 1, "-x", x, "-y", y);
        in().update();
    };
    // The photo point under the window point x, y: in the fitted picture before z, in the
    // loupe's drawn part after.
    auto photo_point = [&](int x, int y) {
        const auto item = coords(*v().win());
        const double cx = tk::to_double(in(), v().widget()("canvasx", x)) - item[0];
        const double cy = tk::to_double(in(), v().widget()("canvasy", y)) - item[1];
        const double per = static_cast<double>(v().original_image().cols) / v().shown_size().width;
        return std::pair<double, double>{(v().part_origin().x + cx) * per,
                                         (v().part_origin().y + cy) * per};
    };
    struct Case {
        const char* what;
        std::pair<int, int> pan; // dragged before the first loupe
        std::function<void()> after_loupe;
    };
    const Case cases[] = {
        {"Right", {0, 0}, [&] { v().next_image(); }},
        {"Right after a pan", {-60, -40}, [&] { v().next_image(); }},
        {"a turn", {0, 0}, [&] { v().rotate_image(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        v().load_image(first);
        v().fit_view();             // no pan left by the case before
        (void)v().original_image(); // the full picture in: z shows the loupe at once
        in().call("event", "generate", canvas(), "<ButtonPress-1>", "-x", 500, "-y", 400);
        in().call("event", "generate", canvas(), "<B1-Motion>", "-x", 500 + c.pan.first, "-y",
                  400 + c.pan.second);
        in().call("event", "generate", canvas(), "<ButtonRelease-1>", "-x", 500 + c.pan.first, "-y",
                  400 + c.pan.second);
        in().update();
        const auto panned = view();
        pointer_at(900, 550); // near the fitted picture's bottom right
        v().loupe();
        ASSERT_TRUE(v().in_loupe());
        EXPECT_NE(view(), panned);

        c.after_loupe();
        EXPECT_FALSE(v().in_loupe());
        EXPECT_EQ(view(), panned);
        pointer_at(500, 300); // over the picture, wherever the pan left it
        const auto before = photo_point(500, 300);
        v().loupe();
        ASSERT_TRUE(v().in_loupe());
        EXPECT_EQ(labels()[2], "100%");
        const auto after = photo_point(500, 300);
        // Within the photo pixels of one screen pixel of the fit.
        const double per_pixel =
            static_cast<double>(v().original_image().cols) / v().new_width() + 1;
        EXPECT_NEAR(after.first, before.first, per_pixel);
        EXPECT_NEAR(after.second, before.second, per_pixel);
    }
}

TEST_F(ViewerTest, FitAfterAPanAndABrowseShowsThePictureWhereAFreshLoadDoes) {
    const auto photos = three_photos();
    TestAccess::all_photoes(*app) = photos;
    auto on_screen = [&] {
        // The picture's left and top edges in window pixels: where the user sees them.
        auto xy = coords(*v().win());
        return std::vector<double>{xy[0] - tk::to_double(in(), v().widget()("canvasx", 0)),
                                   xy[1] - tk::to_double(in(), v().widget()("canvasy", 0))};
    };
    v().load_image(photos[2]);
    const auto fresh = on_screen();
    const auto fresh_labels = labels();
    v().load_image(photos[1]);
    // A drag pans, and the pan persists to the next photo.
    in().call("event", "generate", canvas(), "<ButtonPress-1>", "-x", 500, "-y", 400);
    in().call("event", "generate", canvas(), "<B1-Motion>", "-x", 430, "-y", 330);
    in().call("event", "generate", canvas(), "<ButtonRelease-1>", "-x", 430, "-y", 330);
    in().update();
    v().next_image();
    ASSERT_EQ(v().image_path(), photos[2]);
    EXPECT_NE(on_screen(), fresh);
    wheel(120);
    v().fit_view();
    EXPECT_EQ(on_screen(), fresh);
    EXPECT_EQ(labels(), fresh_labels);
    // Without f the pan stays, as it always has.
    in().call("event", "generate", canvas(), "<ButtonPress-1>", "-x", 500, "-y", 400);
    in().call("event", "generate", canvas(), "<B1-Motion>", "-x", 430, "-y", 330);
    in().update();
    v().load_image(photos[2]);
    EXPECT_NE(on_screen(), fresh);
}

TEST_F(ViewerTest, RepeatedPlusFromTheFitReachesOneHundredPercent) {
    v().load_image(write_camera_photo(dir->path() / "cam.jpg", 6000, 4000, 0));
    int percent = 0;
    for (int i = 0; i < 100 && percent < 100; ++i) {
        v().zoom(true);
        v().render_now();
        percent = std::stoi(labels()[2]);
    }
    EXPECT_GE(percent, 100);
    EXPECT_LE(v().image().cols, 1001 + 2 * tuning::viewer_render_margin + 1);
}

TEST_F(ViewerTest, AZoomedPictureIsDrawnAnewWhereALargerCanvasReachesBeyondIt) {
    size_canvas(400, 300);
    v().load_image(write_camera_photo(dir->path() / "cam.jpg", 6000, 4000, 0));
    v().loupe();
    ASSERT_TRUE(wait_for([&] { return v().in_loupe(); }, 20)); // once the full picture is in
    const cv::Size drawn = v().image().size();
    size_canvas(1400, 1100);
    in().update();
    // The whole view is covered again, and still not the whole picture.
    EXPECT_GT(v().image().cols, drawn.width);
    EXPECT_GE(v().image().cols, 1400);
    EXPECT_GE(v().image().rows, 1100);
    EXPECT_LE(v().image().cols, 1400 + 2 * tuning::viewer_render_margin + 1);
}

namespace {

// The loupe key pressed while the full picture is still on its way: the window goes on serving
// events and the loupe follows when the picture arrives, as it would have been shown with the
// picture already there.
class LoupeBeforeTheFullPictureTest : public ViewerTest {
  protected:
    void SetUp() override {
        ViewerTest::SetUp();
        a = write_camera_photo(dir->path() / "a.jpg", 6000, 4000, 0);
        b = write_camera_photo(dir->path() / "b.jpg", 4000, 6000, 0);
        TestAccess::all_photoes(*app) = {a, b};
        // The pointer over the left third of the fitted picture.
        in().call("event", "generate", canvas(), "<Motion>", "-warp", 1, "-x", 300, "-y", 200);
        in().update();
    }
    // A fresh press on `path`, its full picture not in yet.
    void press(const std::string& path) {
        ASSERT_TRUE(wait_for([&] { return !v().full_pending(); }, 20));
        v().fit_view();
        v().load_image(path);
        ASSERT_TRUE(v().full_pending());
    }
    struct View {
        std::vector<std::string> labels;
        cv::Size shown;
        cv::Point origin;
        std::vector<double> item;
        double x0, y0;
        cv::Mat picture;
    };
    View view() {
        return {labels(),
                v().shown_size(),
                v().part_origin(),
                coords(*v().win()),
                tk::to_double(in(), v().widget()("canvasx", 0)),
                tk::to_double(in(), v().widget()("canvasy", 0)),
                v().image().clone()};
    }
    void expect_same(const View& got, const View& want) {
        EXPECT_EQ(got.labels, want.labels);
        EXPECT_EQ(got.shown, want.shown);
        EXPECT_EQ(got.origin, want.origin);
        EXPECT_EQ(got.item, want.item);
        EXPECT_EQ(got.x0, want.x0);
        EXPECT_EQ(got.y0, want.y0);
        ASSERT_EQ(got.picture.size(), want.picture.size());
        EXPECT_EQ(cv::norm(got.picture, want.picture, cv::NORM_INF), 0.0);
    }
    std::string a, b;
};

TEST_F(LoupeBeforeTheFullPictureTest, ZReturnsAtOnceAndTheLoupeFollowsAroundThePointerAsItWas) {
    // The loupe with the picture already there.
    press(a);
    const View fitted = view();
    ASSERT_TRUE(wait_for([&] { return !v().full_pending(); }, 20));
    const View exact_fit = view();
    v().loupe();
    ASSERT_TRUE(v().in_loupe());
    const View want = view();
    EXPECT_EQ(want.labels[2], "100%");
    v().loupe();

    press(a);
    v().loupe();
    // Did not wait for the decode: still to come, the fit still on screen.
    EXPECT_TRUE(v().full_pending());
    EXPECT_TRUE(v().loupe_pending());
    EXPECT_FALSE(v().in_loupe());
    EXPECT_EQ(labels(), fitted.labels);
    // The pointer moving away meanwhile changes nothing: the point is the one under it at z.
    in().call("event", "generate", canvas(), "<Motion>", "-warp", 1, "-x", 700, "-y", 600);
    bool served = false;
    tk::Command mark(in(), tk::procedure([&](const std::vector<tk::Obj>&) { served = true; }));
    in().call("after", 0, mark.name());
    ASSERT_TRUE(wait_for([&] { return v().in_loupe(); }, 20));
    EXPECT_TRUE(served);
    EXPECT_FALSE(v().full_pending());
    EXPECT_FALSE(v().loupe_pending());
    expect_same(view(), want);

    // And z from there is back to the exact fit.
    v().loupe();
    expect_same(view(), exact_fit);
}

// The worker hands the full picture to the window itself: serving only the events it queues,
// never a timer, the loupe comes as soon as the picture is in, and so does the exact fit of a
// photo shown again whose picture came in while nothing was shown.
TEST_F(LoupeBeforeTheFullPictureTest, TheLoupeComesWithThePictureWithoutAnyTimer) {
    const auto serve_without_timers = [&](const std::function<bool()>& done) {
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (!done() && Clock::now() < until)
            if (!Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_FILE_EVENTS | TCL_DONT_WAIT))
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        return done();
    };
    for (const bool again : {true, false}) {
        SCOPED_TRACE(again ? "the photo again after a clearing" : "a fresh press");
        press(a);
        if (again) {
            // Its picture comes in while nothing is shown, and stays with the worker: the one
            // worker turns to the photo ahead only once it is done with it.
            const unsigned fitted = v().decodes().fitted;
            v().clear_picture();
            ASSERT_TRUE(wait_for([&] { return v().decodes().fitted > fitted; }, 20));
            v().load_image(a);
            ASSERT_TRUE(v().full_pending());
            EXPECT_TRUE(serve_without_timers([&] { return !v().full_pending(); }));
            continue;
        }
        v().loupe();
        ASSERT_TRUE(v().loupe_pending());
        ASSERT_TRUE(serve_without_timers([&] { return v().in_loupe(); }));
        EXPECT_FALSE(v().full_pending());
        EXPECT_EQ(labels()[2], "100%");
        v().loupe();
    }
}

TEST_F(LoupeBeforeTheFullPictureTest, ZAgainFitOrNextBeforeThePictureCameDropsTheLoupe) {
    struct Case {
        const char* what;
        std::function<void()> then;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"z again", [&] { v().loupe(); }, a},
        {"f", [&] { v().fit_view(); }, a},
        {"Next", [&] { ASSERT_TRUE(v().next_image()); }, b},
        {"another photo pressed", [&] { v().load_image(b); }, b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        press(a);
        v().loupe();
        ASSERT_TRUE(v().loupe_pending());
        c.then();
        EXPECT_FALSE(v().loupe_pending());
        ASSERT_TRUE(wait_for([&] { return !v().full_pending(); }, 20));
        settle();
        EXPECT_EQ(v().image_path(), c.shown);
        EXPECT_FALSE(v().in_loupe());
        const auto full = v().original_image().size();
        const auto f = imaging::fit(full.width, full.height, 1001, 900);
        EXPECT_EQ(v().shown_size(), cv::Size(f.width, f.height));
        EXPECT_EQ(labels()[2], imaging::fit_label(f.factor));
        EXPECT_EQ(tk::to_double(in(), v().widget()("canvasx", 0)), 0);
        EXPECT_EQ(tk::to_double(in(), v().widget()("canvasy", 0)), 0);
    }
}

TEST_F(LoupeBeforeTheFullPictureTest, ANotchAfterZStepsFromTheLoupe) {
    press(a);
    v().loupe();
    ASSERT_TRUE(v().loupe_pending());
    wheel(120);
    EXPECT_FALSE(v().full_pending());
    EXPECT_FALSE(v().loupe_pending());
    const auto z = imaging::zoom_step(6000, 4000, 120);
    EXPECT_EQ(v().shown_size(), cv::Size(z.width, z.height));
}

} // namespace
