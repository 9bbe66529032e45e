// A strip of thousands of thumbnails shows the right ones at every scroll position: checked
// against the real screen, since Tk's own geometry queries would hide an X11 coordinate overflow.
#include "app_fixture.h"
#include "support/test_access.h"

#include "imaging/thumbnail_pool.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Photo i has a colour of its own, so its thumbnail tells which photo it is.
cv::Scalar colour_of(int i) {
    return cv::Scalar(40 + (i % 200), 30 + 10 * (i / 200), 200);
}

int index_of(const cv::Vec3b& px) {
    int a = px[0] - 40;
    int b = (px[1] - 30 + 5) / 10;
    return b * 200 + a;
}

cv::Mat screen_shot(const std::string& file) {
    std::string cmd = "import -window root '" + file + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        return {};
    return cv::imread(file);
}

class StripScaleTest : public AppTest {};

TEST_F(StripScaleTest, TwoThousandThumbnailsShowTheLastPhotosWhenScrolledToTheEnd) {
    const int count = 2000;
    auto f = dir->path() / "many";
    fs::create_directories(f);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "many/p%05d.png", i);
        write_photo(name, 16, 16, colour_of(i));
    }
    answer_directory(f.string());
    app->load_all_photo();
    app->join_imports_while_pumping();
    ASSERT_EQ(app->photo_strip().shown().size(), static_cast<size_t>(count));

    auto& canvas = app->thumbnail_canvas();
    for (double fraction : {1.0, 0.0, 0.5}) {
        SCOPED_TRACE(fraction);
        canvas("xview", "moveto", fraction);
        settle();
        // Only thumbnails near the view hold Tk photo images.
        EXPECT_LT(app->photo_strip().photo_count(), 100u);
        cv::Mat shot = screen_shot((dir->path() / "shot.png").string());
        ASSERT_FALSE(shot.empty());
        const int rootx = canvas.winfo("rootx");
        const int rooty = canvas.winfo("rooty");
        const int width = canvas.winfo("width");
        const double left = tk::to_double(in(), canvas("canvasx", 0));
        // Sample the middle of each thumbnail cell that is wholly in view.
        const int cell = 124;
        int checked = 0;
        int last_seen = -1;
        for (int i = static_cast<int>(left) / cell; i < count; ++i) {
            double x0 = i * cell + 2 - left;
            if (x0 < 0)
                continue;
            if (x0 + 120 > width)
                break;
            const cv::Vec3b px =
                shot.at<cv::Vec3b>(rooty + 2 + 60, rootx + static_cast<int>(x0) + 60);
            EXPECT_EQ(index_of(px), i) << "cell " << i;
            last_seen = i;
            ++checked;
        }
        EXPECT_GT(checked, 3);
        if (fraction == 1.0) {
            EXPECT_EQ(last_seen, count - 1);
        }
    }
}

TEST_F(StripScaleTest, AnAlbumOfFourHundredShowsItsLastPhotosWhenScrolledToTheEnd) {
    // 400 rows of 104 px: well past X11's 32,768-pixel limit.
    const int count = 400;
    std::vector<std::string> photos;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "album/p%05d.png", i);
        photos.push_back(write_photo(name, 16, 16, colour_of(i)));
    }
    TestAccess::album_data(*app).set("big", photos);
    app->album_listbox()("insert", "end", "big");
    app->album_listbox()("selection", "set", 0);
    app->load_album_thumbnails();
    ASSERT_EQ(app->album_strip().shown().size(), static_cast<size_t>(count));
    // The cells' pictures are decoded off the window's thread and come in a moment later.
    const auto placeholder =
        PictureChooserApp::cannot_show_pixels(PictureChooserApp::album_thumb_side, false);
    ASSERT_TRUE(wait_for([&] {
        for (const auto& t : app->album_strip().shown())
            if (*t->pixels() == *placeholder)
                return false;
        return true;
    })) << "album cells still wait for their pictures";

    auto& canvas = app->thumbnail_cur_canvas();
    for (double fraction : {1.0, 0.0}) {
        SCOPED_TRACE(fraction);
        canvas("yview", "moveto", fraction);
        settle();
        cv::Mat shot = screen_shot((dir->path() / "shot.png").string());
        ASSERT_FALSE(shot.empty());
        const int rootx = canvas.winfo("rootx");
        const int rooty = canvas.winfo("rooty");
        const int height = canvas.winfo("height");
        const double left = tk::to_double(in(), canvas("canvasx", 0));
        const double top = tk::to_double(in(), canvas("canvasy", 0));
        const int cell = 104;
        int checked = 0, last_seen = -1;
        for (int i = std::max(0, static_cast<int>(top) / cell); i < count; ++i) {
            double y0 = i * cell + 2 - top;
            if (y0 < 0)
                continue;
            // The name entry and buttons lie over the bottom of the strip.
            if (y0 + 100 > height * 0.9)
                break;
            const int x = rootx + static_cast<int>(20 + 2 + 50 - left);
            const cv::Vec3b px = shot.at<cv::Vec3b>(rooty + static_cast<int>(y0) + 50, x);
            EXPECT_EQ(index_of(px), i) << "row " << i;
            last_seen = i;
            ++checked;
        }
        EXPECT_GT(checked, 1);
        if (fraction == 0.0) {
            EXPECT_EQ(static_cast<int>(top) / cell, 0);
        }
        if (fraction == 1.0) {
            EXPECT_GT(last_seen, count - 8);
        }
    }
}

// Removing a thumbnail from the middle closes its gap on screen: the later ones move up one
// cell, and the last cell is empty.
TEST_F(StripScaleTest, RemovingAThumbnailInTheMiddleClosesTheGapOnScreen) {
    const int count = 5;
    auto f = dir->path() / "few";
    fs::create_directories(f);
    for (int i = 0; i < count; ++i)
        write_photo("few/p" + std::to_string(i) + ".png", 16, 16, colour_of(i));
    answer_directory(f.string());
    app->load_all_photo();
    app->join_imports_while_pumping();
    ASSERT_EQ(app->photo_frame_labels().size(), static_cast<size_t>(count));

    app->photo_frame_labels()[2]->destroy();
    settle();
    cv::Mat shot = screen_shot((dir->path() / "shot.png").string());
    ASSERT_FALSE(shot.empty());
    auto& canvas = app->thumbnail_canvas();
    const int rootx = canvas.winfo("rootx");
    const int rooty = canvas.winfo("rooty");
    const double left = tk::to_double(in(), canvas("canvasx", 0));
    const int cell = 124;
    const auto at_cell = [&](int i) {
        return shot.at<cv::Vec3b>(rooty + 2 + 60,
                                  rootx + static_cast<int>(i * cell + 2 - left) + 60);
    };
    const int expected[] = {0, 1, 3, 4};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(index_of(at_cell(c)), expected[c]) << "cell " << c;
    // The fifth cell shows the canvas, not a thumbnail of any photo.
    const cv::Vec3b empty = at_cell(4);
    for (int i = 0; i < count; ++i)
        EXPECT_NE(empty, cv::Vec3b(colour_of(i)[0], colour_of(i)[1], colour_of(i)[2]));
}

// A refined thumbnail reaches every cell that shows the pixels it replaces, on screen too, and
// no other; cells that were removed, and pixels nobody shows any more, are left alone.
TEST_F(StripScaleTest, ReplacedPixelsReachEveryCellThatShowsThemAndNoOther) {
    using Pixels = ThumbnailStrip::Pixels;
    const auto pixels_of = [](cv::Scalar bgr) {
        return std::make_shared<const std::vector<unsigned char>>(
            imaging::compact(cv::Mat(120, 120, CV_8UC3, bgr)));
    };
    const auto on_screen = [&](const std::shared_ptr<Thumbnail>& t) {
        EXPECT_TRUE(t->has_photo());
        const std::string image = app->thumbnail_canvas()("itemcget", t->item(), "-image").str();
        auto rgb = tk::to_list(in(), in().call(image, "get", 60, 60));
        return cv::Scalar(tk::to_int(in(), rgb.at(2)), tk::to_int(in(), rgb.at(1)),
                          tk::to_int(in(), rgb.at(0)));
    };
    const cv::Scalar red(0, 0, 200), blue(200, 0, 0), green(0, 200, 0), grey(90, 90, 90);
    const Pixels preview = pixels_of(red), other = pixels_of(blue);
    auto& strip = app->photo_strip();
    auto a = strip.append("a", preview);
    auto b = strip.append("b", other);
    auto c = strip.append("c", preview);
    auto d = strip.append("d", preview);
    d->destroy();
    strip.refresh();

    const Pixels exact = pixels_of(green);
    strip.replace_pixels(preview, exact);
    EXPECT_EQ(a->pixels(), exact);
    EXPECT_EQ(c->pixels(), exact);
    EXPECT_EQ(b->pixels(), other);
    EXPECT_FALSE(d->pixels());
    EXPECT_EQ(on_screen(a), green);
    EXPECT_EQ(on_screen(c), green);
    EXPECT_EQ(on_screen(b), blue);

    // Handed over already expanded, and reaching a cell inserted since.
    auto e = strip.insert(0, "e", exact);
    strip.refresh();
    const Pixels again = pixels_of(grey);
    const cv::Mat shown(120, 120, CV_8UC3, grey);
    strip.replace_pixels(exact, again, &shown);
    for (auto& t : {a, c, e}) {
        EXPECT_EQ(t->pixels(), again) << t->image_path();
        EXPECT_EQ(on_screen(t), grey) << t->image_path();
    }
    strip.replace_pixels(preview, exact);
    EXPECT_EQ(a->pixels(), again);
    EXPECT_EQ(b->pixels(), other);
    EXPECT_FALSE(d->pixels());
}

} // namespace
