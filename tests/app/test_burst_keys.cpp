// Bursts in the window: the bands under their cells, the mark on the sharpest frame, the words
// of the caption, Down and Up, and all of it following photos that leave the strip and come
// back. Driven with real key events on photos whose EXIF says when they were taken.
#include "app_fixture.h"

#include "support/test_support.h"
#include "widgets/Caption.h"
#include "widgets/ImageCanvas.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class BurstKeysTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        in().eval_constant("proc bell {args} {}");
    }
    // A scene with edges and texture; frames blurred by `sigma` (0: sharp).
    static cv::Mat scene(int seed, double sigma) {
        cv::Mat img(600, 800, CV_8UC3);
        cv::RNG rng(static_cast<uint64_t>(seed));
        cv::Mat coarse(6, 8, CV_8UC3);
        rng.fill(coarse, cv::RNG::UNIFORM, 20, 235);
        cv::resize(coarse, img, img.size(), 0, 0, cv::INTER_CUBIC);
        for (int i = 0; i < 30; ++i)
            cv::rectangle(img, cv::Rect(rng.uniform(0, 760), rng.uniform(0, 560), 40, 30),
                          cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), 255), cv::FILLED);
        cv::Mat noise(img.size(), CV_8UC3);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 24);
        img += noise;
        if (sigma > 0)
            cv::GaussianBlur(img, img, cv::Size(), sigma);
        return img;
    }
    // Photo `i` of the folder, taken at `when` ("YYYY:MM:DD HH:MM:SS" and the sub-seconds), or
    // with no EXIF at all.
    void photo(int i, const cv::Mat& img, const std::string& when) {
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", img, jpeg, {cv::IMWRITE_JPEG_QUALITY, 92});
        std::string bytes(jpeg.begin(), jpeg.end());
        if (!when.empty())
            bytes = testing_support::with_exif(
                bytes, testing_support::capture_time_tiff(when.substr(0, 19), when.substr(19)));
        fs::create_directories(dir->path() / "pics");
        testing_support::write_file(p(i), bytes);
    }
    std::string p(int i) const {
        return (dir->path() / "pics" / ("p" + std::to_string(i) + ".jpg")).string();
    }
    // Three frames of one scene (the second sharp), one photo alone, two frames of another scene
    // (the second sharp), and a photo without a time.
    void import_bursts() {
        photo(1, scene(1, 2.5),
              "2024:06:01 10:00:00"
              "0");
        photo(2, scene(1, 0),
              "2024:06:01 10:00:00"
              "3");
        photo(3, scene(1, 1.5),
              "2024:06:01 10:00:00"
              "6");
        photo(4, scene(2, 0), "2024:06:01 10:00:20");
        photo(5, scene(3, 3),
              "2024:06:01 10:01:00"
              "0");
        photo(6, scene(3, 0),
              "2024:06:01 10:01:00"
              "5");
        photo(7, scene(3, 0), "");
        answer_directory((dir->path() / "pics").string());
        app->load_all_photo();
        app->join_imports_while_pumping();
        settle();
    }
    void key(const char* event) { key(app->display_convas().widget().path(), event); }
    void key(const std::string& target, const char* event) {
        in().call("focus", "-force", target);
        in().update();
        in().call("event", "generate", target, event);
        in().update();
    }
    std::string shown() const { return fs::path(app->display_convas().image_path()).stem(); }
    // The strip's items drawn in `colour` (filled), by the cell their middle lies over, and
    // their top and bottom.
    struct Drawn {
        size_t cell;
        double top, bottom;
        std::string colour;
    };
    std::vector<Drawn> drawn(const std::string& type) {
        in().call("update", "idletasks");
        const tk::Widget& c = app->thumbnail_canvas();
        const int cell = PictureChooserApp::photo_thumb_side + 4;
        std::vector<Drawn> out;
        for (auto& item : tk::to_list(in(), c("find", "all"))) {
            if (c("type", item).str() != type)
                continue;
            auto xy = tk::to_list(in(), c("bbox", item));
            const double x0 = tk::to_double(in(), xy[0]), x1 = tk::to_double(in(), xy[2]);
            out.push_back({static_cast<size_t>((x0 + x1) / 2 / cell), tk::to_double(in(), xy[1]),
                           tk::to_double(in(), xy[3]), c("itemcget", item, "-fill").str()});
        }
        std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.cell < b.cell; });
        return out;
    }
};

TEST_F(BurstKeysTest, BandsMarksAndCaption) {
    import_bursts();
    ASSERT_EQ(app->bursts().bursts(), (std::vector<imaging::Burst>{{0, 3}, {4, 2}}));
    const auto bands = drawn("rectangle");
    std::vector<Drawn> under;
    for (const auto& b : bands)
        if (b.colour != "")
            under.push_back(b);
    ASSERT_EQ(under.size(), 2u);
    // Under the cells (124 pixels with their border), 4 pixels high, in two colours.
    EXPECT_EQ(under[0].cell, 1u);
    EXPECT_EQ(under[1].cell, 5u);
    for (const auto& b : under) {
        EXPECT_GE(b.top, 123);
        EXPECT_LE(b.bottom - b.top, ThumbnailStrip::band_width + 2);
    }
    EXPECT_EQ(under[0].colour, ThumbnailStrip::band_colours[0]);
    EXPECT_EQ(under[1].colour, ThumbnailStrip::band_colours[1]);
    // The sharpest frame of each burst, and nothing else, has the mark.
    const auto marks = drawn("polygon");
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].cell, 1u);
    EXPECT_EQ(marks[1].cell, 5u);
    for (const auto& m : marks)
        EXPECT_EQ(m.colour, ThumbnailStrip::suggestion_colour);

    app->display_convas().load_image(p(2));
    in().update();
    EXPECT_EQ(app->caption().text(), "2/7 p2.jpg 连拍 2/3 清晰度 100");
    app->display_convas().load_image(p(1));
    in().update();
    const std::string soft = app->caption().text();
    EXPECT_EQ(soft.rfind("1/7 p1.jpg 连拍 1/3 清晰度 ", 0), 0u) << soft;
    EXPECT_LT(std::stoi(soft.substr(soft.rfind(' ') + 1)), 100) << soft;
    app->display_convas().load_image(p(4));
    in().update();
    EXPECT_EQ(app->caption().text(), "4/7 p4.jpg");
}

TEST_F(BurstKeysTest, DownAndUpGoByBursts) {
    import_bursts();
    app->display_convas().load_image(p(2));
    struct Step {
        const char* key;
        const char* shows;
    };
    const Step steps[] = {
        {"<Key-Up>", "p1"},   // the first frame of its own burst
        {"<Key-Down>", "p5"}, // the next burst
        {"<Key-Up>", "p1"},   // the first frame shown: the previous burst
        {"<Key-Right>", "p2"}, {"<Key-Right>", "p3"},
        {"<Key-Right>", "p4"}, {"<Key-Up>", "p1"},   // between bursts: the previous one
        {"<Key-Down>", "p5"},  {"<Key-Down>", "p6"}, // no burst after: one photo on
        {"<Key-Down>", "p7"},  {"<Key-Up>", "p5"},
    };
    for (const auto& s : steps) {
        key(s.key);
        EXPECT_EQ(shown(), s.shows) << s.key;
    }
}

TEST_F(BurstKeysTest, BurstsFollowPhotosLeavingAndComingBack) {
    import_bursts();
    answer_string("keep");
    app->create_album();
    app->display_convas().load_image(p(2));
    key("<Key-1>"); // the sharpest frame goes into the album
    EXPECT_EQ(app->bursts().bursts(), (std::vector<imaging::Burst>{{0, 2}, {3, 2}}));
    const auto marks = drawn("polygon");
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].cell, 1u); // p3, less blurred than p1
    EXPECT_EQ(marks[1].cell, 4u);
    EXPECT_EQ(app->caption().text(), "2/6 p3.jpg 连拍 2/2 清晰度 100");
    key("<Control-Key-z>");
    EXPECT_EQ(app->bursts().bursts(), (std::vector<imaging::Burst>{{0, 3}, {4, 2}}));
    EXPECT_EQ(drawn("polygon")[0].cell, 1u);
}

} // namespace
