// The zoom lock: with l on, the next photo comes at the zoom of the one before and around the
// same point of the picture (in fractions of its size), and the caption says so; with l off
// again, a photo is fitted as a fresh load fits it. Driven with real key events on photos whose
// pixels tell where in the picture they lie.
#include "app_fixture.h"

#include "imaging/geometry.h"
#include "support/test_access.h"
#include "widgets/Caption.h"
#include "widgets/ImageCanvas.h"

#include <opencv2/imgcodecs.hpp>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class ZoomLockTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        in().eval_constant("proc bell {args} {}");
    }
    // A photo whose blue says the fraction of its width and green the fraction of its height.
    std::string gradient(const std::string& name, int width, int height) {
        cv::Mat m(height, width, CV_8UC3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                m.at<cv::Vec3b>(y, x) = {static_cast<unsigned char>(255 * x / (width - 1)),
                                         static_cast<unsigned char>(255 * y / (height - 1)), 60};
        const auto p = (dir->path() / "pics" / name).string();
        fs::create_directories(fs::path(p).parent_path());
        cv::imwrite(p, m, {cv::IMWRITE_JPEG_QUALITY, 95});
        TestAccess::all_photoes(*app).push_back(p);
        return p;
    }
    void key(const char* event) {
        const auto c = v().widget().path();
        in().call("focus", "-force", c);
        in().update();
        in().call("event", "generate", c, event);
        in().update();
    }
    ImageCanvas& v() { return app->display_convas(); }
    // The photo point at the canvas centre, as fractions read from the pixel drawn there.
    std::pair<double, double> at_centre() {
        in().call("update", "idletasks");
        v().render_now();
        const auto& c = v().widget();
        const int W = c.winfo("width"), H = c.winfo("height");
        const double cx = tk::to_double(in(), c("canvasx", W / 2));
        const double cy = tk::to_double(in(), c("canvasy", H / 2));
        const int px =
            static_cast<int>(cx - imaging::x_gap(W, v().shown_size().width) - v().part_origin().x);
        const int py = static_cast<int>(cy - v().part_origin().y);
        const auto rgb = tk::to_list(in(), in().call(v().image_tk()->name(), "get", px, py));
        return {tk::to_int(in(), rgb.at(2)) / 255.0, tk::to_int(in(), rgb.at(1)) / 255.0};
    }
    bool settled_on(const std::string& path) {
        return v().image_path() == path && !v().full_pending() && !v().lock_pending();
    }
};

TEST_F(ZoomLockTest, TheNextPhotoKeepsTheZoomAndThePointUntilTheLockIsOff) {
    const auto a = gradient("a.jpg", 3000, 2000);
    const auto b = gradient("b.jpg", 2400, 1800); // another size and shape
    const auto c = gradient("c.jpg", 2000, 1500);
    v().load_image(a);
    // The loupe off the centre: at a point a quarter across and a third down the canvas.
    const auto& canvas = v().widget();
    in().call("event", "generate", canvas.path(), "<Motion>", "-warp", 1, "-x",
              canvas.winfo("width") / 4, "-y", canvas.winfo("height") / 3);
    key("<Key-l>");
    EXPECT_NE(app->caption().text().find("锁定"), std::string::npos);
    key("<Key-z>");
    ASSERT_TRUE(wait_for([&] { return v().in_loupe(); }));
    const auto point = at_centre();
    ASSERT_GT(point.first, 0.05); // a point away from the picture's edges, to follow
    ASSERT_LT(point.first, 0.45);

    key("<Key-Right>");
    ASSERT_TRUE(wait_for([&] { return settled_on(b); }));
    const auto& labels = v().controls();
    EXPECT_EQ(v().shown_size(), cv::Size(2400, 1800));
    EXPECT_EQ(labels.mouse_wheel_label.cget("-text"), "100%");
    EXPECT_TRUE(v().in_loupe()); // z from here goes back to the fit
    const auto followed = at_centre();
    EXPECT_NEAR(followed.first, point.first, 0.01);
    EXPECT_NEAR(followed.second, point.second, 0.01);
    EXPECT_NE(app->caption().text().find("锁定"), std::string::npos);

    key("<Key-l>");
    EXPECT_EQ(app->caption().text().find("锁定"), std::string::npos);
    key("<Key-Right>");
    ASSERT_TRUE(wait_for([&] { return settled_on(c); }));
    EXPECT_FALSE(v().in_loupe());
    EXPECT_EQ(v().shown_size(), cv::Size(v().new_width(), v().new_height()));
    EXPECT_EQ(labels.mouse_wheel_label.cget("-text"), imaging::fit_label(v().scale_factor()));
}

TEST_F(ZoomLockTest, AWheelZoomIsKeptAndAFittedPhotoIsFollowedByAFittedOne) {
    const auto a = gradient("a.jpg", 1600, 1200);
    const auto b = gradient("b.jpg", 800, 600); // half the size: the same zoom is half as large
    const auto c = gradient("c.jpg", 1600, 1200);
    v().load_image(a);
    key("<Key-l>");
    for (int i = 0; i < 5; ++i)
        key("<Key-plus>");
    v().render_now();
    const cv::Size zoomed = v().shown_size();
    ASSERT_GT(zoomed.width, v().new_width());
    key("<Key-Right>");
    ASSERT_TRUE(wait_for([&] { return settled_on(b); }));
    EXPECT_NEAR(v().shown_size().width, zoomed.width / 2, 1);
    EXPECT_NEAR(v().shown_size().height, zoomed.height / 2, 1);
    // Back to the fit while locked: the next photo is fitted too, still locked.
    key("<Key-f>");
    key("<Key-Right>");
    ASSERT_TRUE(wait_for([&] { return settled_on(c); }));
    EXPECT_EQ(v().shown_size(), cv::Size(v().new_width(), v().new_height()));
    EXPECT_TRUE(v().zoom_locked());
}

} // namespace
