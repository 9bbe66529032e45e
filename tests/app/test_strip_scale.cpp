// A strip of thousands of thumbnails shows the right ones at every scroll position: checked
// against the real screen, since Tk's own geometry queries would hide an X11 coordinate overflow.
#include "app_fixture.h"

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
    ASSERT_EQ(app->photo_strip->shown().size(), static_cast<size_t>(count));

    auto& canvas = app->thumbnail_canvas;
    for (double fraction : {1.0, 0.0, 0.5}) {
        SCOPED_TRACE(fraction);
        canvas("xview", "moveto", fraction);
        pump(300);
        // Only thumbnails near the view hold Tk photo images.
        EXPECT_LT(app->photo_strip->photo_count(), 100u);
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

} // namespace
