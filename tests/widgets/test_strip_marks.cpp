// The frame, burst bands and corner marks of a strip drawn at the screen's scale: each as many
// pixels larger as the cells are, and still in its place beside the cell.
#include "imaging/thumbnail_pool.h"
#include "tk/interp.h"
#include "tk/widget.h"
#include "widgets/ThumbnailStrip.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::vector<double> coords(tk::Interp& in, const tk::Widget& canvas, int item) {
    std::vector<double> xy;
    for (const auto& v : tk::to_list(in, canvas("coords", item)))
        xy.push_back(tk::to_double(in, v));
    return xy;
}

// The items of `canvas` of `type`.
std::vector<int> items(tk::Interp& in, const tk::Widget& canvas, const char* type) {
    std::vector<int> out;
    for (const auto& item : tk::to_list(in, canvas("find", "all")))
        if (canvas("type", item).str() == type)
            out.push_back(tk::to_int(in, item));
    return out;
}

TEST(StripMarks, FrameBandsAndCornerMarksFollowTheScale) {
    struct Case {
        double scale;
        int side, border;
        int frame, band, corner; // pixels drawn
    };
    const Case cases[] = {
        {1, 120, 2, 3, 4, 14},
        {1.5, 180, 3, 5, 6, 21},
        {2, 240, 4, 6, 8, 28},
    };
    tk::Interp in;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        auto canvas =
            tk::Widget::create(in, "canvas", tk::Widget::root(in), "-width", 900, "-height", 400);
        canvas.pack();
        ThumbnailStrip strip(canvas,
                             ThumbnailStrip::Geometry{ThumbnailStrip::Direction::LeftToRight,
                                                      c.side, c.border, 0, c.scale},
                             {}, {});
        auto pixels = std::make_shared<const std::vector<unsigned char>>(
            imaging::compact(cv::Mat(c.side, c.side, CV_8UC3, cv::Scalar(90, 90, 90))));
        std::vector<std::shared_ptr<Thumbnail>> cells;
        for (int i = 0; i < 3; ++i)
            cells.push_back(strip.append("p" + std::to_string(i), pixels));
        strip.mark(cells[1]);
        strip.set_bands({{1, 2, 0}});
        strip.set_suggested({1});
        in.call("update");
        const int cell = c.side + 2 * c.border;

        const auto rects = items(in, canvas, "rectangle");
        ASSERT_EQ(rects.size(), 2u);
        for (int r : rects) {
            const auto xy = coords(in, canvas, r);
            if (canvas("itemcget", r, "-outline").str() == ThumbnailStrip::frame_colour) {
                // Drawn inside the second cell's outer edge: covers its border.
                EXPECT_EQ(tk::to_double(in, canvas("itemcget", r, "-width")), c.frame);
                EXPECT_DOUBLE_EQ(xy[0] - c.frame / 2.0, cell);
                EXPECT_DOUBLE_EQ(xy[2] + c.frame / 2.0, 2 * cell);
                EXPECT_DOUBLE_EQ(xy[3] + c.frame / 2.0, cell);
            } else {
                EXPECT_EQ(canvas("itemcget", r, "-fill").str(), ThumbnailStrip::band_colours[0]);
                EXPECT_DOUBLE_EQ(xy[1], cell); // just under the cells
                EXPECT_DOUBLE_EQ(xy[3] - xy[1], c.band);
                EXPECT_DOUBLE_EQ(xy[0], cell + 1);
                EXPECT_DOUBLE_EQ(xy[2], 3 * cell - 1);
            }
        }
        const auto corners = items(in, canvas, "polygon");
        ASSERT_EQ(corners.size(), 1u);
        const auto xy = coords(in, canvas, corners[0]);
        // The top right corner of the second picture, inside the frame.
        const double right = 2 * cell - c.border - c.frame, top = c.border + c.frame;
        EXPECT_EQ(xy,
                  (std::vector<double>{right - c.corner, top, right, top, right, top + c.corner}));
    }
}

} // namespace
