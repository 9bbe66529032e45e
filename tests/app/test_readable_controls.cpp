// Every label and button of the main window and of the viewer shows its whole text, at any
// window size from 800x600 up and any text size up to the default; the settings keep their size.
#include "app_fixture.h"

#include "widgets/ControlFont.h"
#include "widgets/ImageCanvas.h"

#include <algorithm>
#include <bit>

#include <filesystem>

namespace {

TEST(FontFit, TheLargestSizeThatFitsInAFewTriesAndTheSearchAlwaysEnds) {
    // Every size at which the text stops fitting, around and inside each range.
    for (int high : {7, 8, 9, 16, 33, 500}) {
        const int tries = std::bit_width(static_cast<unsigned>(high - 7));
        for (int last_fitting = 5; last_fitting <= high + 1; ++last_fitting) {
            SCOPED_TRACE(std::to_string(high) + " " + std::to_string(last_fitting));
            int asked = 0;
            const int got = largest_fitting(7, high, [&](int pixels) {
                ++asked;
                EXPECT_GE(pixels, 7);
                EXPECT_LE(pixels, high);
                return pixels <= last_fitting;
            });
            EXPECT_EQ(got, std::clamp(last_fitting, 7, high));
            EXPECT_LE(asked, tries);
        }
    }
    // A text that fits at some sizes and not at others (it cannot, but a control's text may
    // change while it is fitted): the search ends all the same.
    int asked = 0;
    largest_fitting(7, 1'000'000, [&](int pixels) {
        ++asked;
        return pixels % 2 == 0;
    });
    EXPECT_LE(asked, 20);
    EXPECT_EQ(largest_fitting(9, 8, [](int) { return true; }), 9);
}

class ReadableControlsTest : public AppTest {
  protected:
    void resize(const std::string& size) {
        // Also beyond the screen: Tk keeps a window within it by default.
        in().call("wm", "maxsize", ".", 4000, 4000);
        in().call("wm", "geometry", ".", size);
        ASSERT_TRUE(wait_for([&] {
            return std::to_string(app->root().winfo("width")) + "x" +
                       std::to_string(app->root().winfo("height")) ==
                   size;
        })) << size;
        settle();
    }
    // Every mapped label and button under `w`, with where it is clipped, if it is.
    void clipped_controls(const std::string& w, std::vector<std::string>& out) {
        for (auto& child : tk::to_list(in(), in().call("winfo", "children", w))) {
            const std::string c = child.str();
            clipped_controls(c, out);
            const std::string cls = in().call("winfo", "class", c).str();
            if ((cls != "Label" && cls != "Button") ||
                !tk::to_bool(in(), in().call("winfo", "ismapped", c)))
                continue;
            auto q = [&](const char* what) {
                return tk::to_int(in(), in().call("winfo", what, c));
            };
            ++controls;
            if (q("reqwidth") > q("width") || q("reqheight") > q("height"))
                out.push_back(in().call(c, "cget", "-text").str() + " " +
                              std::to_string(q("reqwidth")) + "x" + std::to_string(q("reqheight")) +
                              " in " + std::to_string(q("width")) + "x" +
                              std::to_string(q("height")));
        }
    }
    int controls = 0;
};

TEST_F(ReadableControlsTest, EveryLabelAndButtonFitsItsPlaceAtEachSizeAndTextSize) {
    // The zoom label at its widest: a photo shown at 11 %.
    const auto photo = write_photo("wide.jpg", 6000, 4000);
    for (int text_size : {16, 10}) {
        app->settings().set("text_size", text_size);
        app->updateUI(false, false, true);
        for (const char* size : {"800x600", "1920x1080", "1024x700"}) {
            SCOPED_TRACE(std::string(size) + " text_size " + std::to_string(text_size));
            resize(size);
            app->display_convas().load_image(photo);
            in().update();
            controls = 0;
            std::vector<std::string> clipped;
            clipped_controls(".", clipped);
            EXPECT_GE(controls, 9); // the viewer's seven, "Rename" and "Delete"
            for (const auto& c : clipped)
                ADD_FAILURE() << "clipped: " << c;
        }
    }
    // The settings keep the size the user chose.
    EXPECT_EQ(app->settings().get("text_size"), 10);
}

TEST_F(ReadableControlsTest, AControlThatFitsKeepsTheSettingsFontAndOneThatDoesNotStepsDown) {
    auto& v = app->display_convas();
    auto font_of = [&](const tk::Widget& w) {
        return tk::to_list(in(), in().call(w.path(), "cget", "-font"));
    };
    // Large enough for the default 16 points: the settings' font as it is.
    resize("3000x2400");
    auto big = font_of(v.controls().pre_button);
    ASSERT_EQ(big.size(), 2u);
    EXPECT_EQ(big[1].str(), "16");
    // At 800x600 "Previous" is drawn smaller, in pixels, but not below 7, in the same family.
    resize("800x600");
    auto small = font_of(v.controls().pre_button);
    ASSERT_EQ(small.size(), 2u);
    EXPECT_EQ(small[0].str(), big[0].str());
    const int pixels = tk::to_int(in(), small[1]);
    EXPECT_LT(pixels, 0);
    EXPECT_LE(pixels, -7);
    EXPECT_EQ(v.controls().pre_button.cget("-text"), "Previous");
    // Back to the large window: the settings' font again.
    resize("3000x2400");
    EXPECT_EQ(font_of(v.controls().pre_button)[1].str(), "16");
}

} // namespace
