// The screen's scale as the desktop states it, read from the X resources text and GDK_SCALE.
#include "tk/screen_scale.h"

#include <gtest/gtest.h>

namespace {

TEST(ScreenScale, XftDpiThenGdkScale) {
    struct Case {
        const char* resources;
        const char* gdk_scale;
        double scale;
    };
    const Case cases[] = {
        {nullptr, nullptr, 1},
        {"", "", 1},
        {"Xcursor.size:\t24\n", nullptr, 1},
        {"Xft.dpi:\t96\n", nullptr, 1},
        {"Xft.dpi:\t144\n", nullptr, 1.5},
        {"Xcursor.theme:\tAdwaita\nXft.dpi:\t192\nXft.hinting:\t1\n", nullptr, 2},
        {"Xft.dpi:192", nullptr, 2}, // no blank, no last newline
        {"  Xft.dpi :  120.5 \n", nullptr, 120.5 / 96},
        {"Xft.dpi:\t96\nXft.dpi:\t192\n", nullptr, 2}, // the later line wins, as in xrdb
        {nullptr, "2", 2},
        {"", "2", 2},
        {"Xft.dpi:\t192\n", "1", 2}, // Xft.dpi comes first
        {"Xft.dpi:\t96\n", "2", 1},
        // What is no positive number is as if it were absent.
        {"Xft.dpi:\tlarge\n", "2", 2},
        {"Xft.dpi:\t192dpi\n", nullptr, 1},
        {"Xft.dpi:\t-192\n", nullptr, 1},
        {"Xft.dpi:\t0\n", nullptr, 1},
        {"Xft.dpi:\n", nullptr, 1},
        {"Xft.dpi:\tnan\n", nullptr, 1},
        {"Xft.dpix:\t192\nmy.Xft.dpi:\t192\n", nullptr, 1},
        {nullptr, "two", 1},
        {nullptr, "-2", 1},
        {nullptr, "2x", 1},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(tk::screen_scale(c.resources, c.gdk_scale), c.scale)
            << "resources \"" << (c.resources ? c.resources : "(none)") << "\", GDK_SCALE \""
            << (c.gdk_scale ? c.gdk_scale : "(none)") << "\"";
}

TEST(ScreenScale, SidesRoundToWholePixels) {
    EXPECT_EQ(tk::scaled(120, 1), 120);
    EXPECT_EQ(tk::scaled(120, 2), 240);
    EXPECT_EQ(tk::scaled(100, 1.5), 150);
    EXPECT_EQ(tk::scaled(120, 1.75), 210);
    EXPECT_EQ(tk::scaled(3, 1.5), 5); // 4.5 rounds up
    EXPECT_EQ(tk::scaled(14, 120.5 / 96), 18);
}

} // namespace
