// The strip's bursts as the window keeps them: regrouped as photos leave and come back, the
// sharpest frame of each, the places the caption tells, and where Down and Up go.
#include "app/Bursts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using imaging::Burst;
using imaging::FrameFacts;

namespace {

// Photos p0 .. p9: p0-p3 a burst of one scene, p4 alone, p5-p7 a burst of another, p8 and p9
// without capture times. Sharpness: p2 is the sharpest of the first, p6 of the second.
class StripBursts : public ::testing::Test {
  protected:
    void SetUp() override {
        const imaging::CaptureTime t0 = imaging::clock_time(2024, 6, 1, 10, 0, 0);
        const uint64_t a = 0xF0F0F0F0F0F0F0F0ull, b = 0x0123456789ABCDEFull;
        const struct {
            int64_t ms;
            uint64_t hash;
            float sharpness;
        } known[] = {{0, a, 10},    {300, a, 20},  {600, a, 40},  {900, a, 30}, {20000, b, 50},
                     {40000, b, 5}, {40400, b, 8}, {40800, b, 2}, {-1, a, 1},   {-1, a, 1}};
        for (size_t i = 0; i < 10; ++i) {
            photos.push_back("p" + std::to_string(i));
            FrameFacts f;
            if (known[i].ms >= 0)
                f.time = t0 + known[i].ms;
            f.hash = known[i].hash;
            f.sharpness = known[i].sharpness;
            bursts.learn(photos.back(), f);
        }
        EXPECT_TRUE(bursts.regroup(photos));
    }
    std::vector<std::string> photos;
    Bursts bursts;
};

TEST_F(StripBursts, BurstsTheirSharpestFramesAndPlaces) {
    EXPECT_EQ(bursts.bursts(), (std::vector<Burst>{{0, 4}, {5, 3}}));
    EXPECT_EQ(bursts.sharpest(), (std::vector<size_t>{2, 6}));
    ASSERT_TRUE(bursts.place(1));
    EXPECT_EQ(bursts.place(1)->k, 2u);
    EXPECT_EQ(bursts.place(1)->n, 4u);
    EXPECT_EQ(bursts.place(1)->sharpness, 50);
    EXPECT_EQ(bursts.place(2)->sharpness, 100);
    EXPECT_EQ(bursts.place(7)->sharpness, 25);
    EXPECT_FALSE(bursts.place(4));
    EXPECT_FALSE(bursts.place(9));
    EXPECT_FALSE(bursts.place(99));
    // Nothing changed: nothing to redraw.
    EXPECT_FALSE(bursts.regroup(photos));
}

TEST_F(StripBursts, PhotosLeavingAndComingBack) {
    // The sharpest frame goes into an album: the burst shrinks and another frame is sharpest.
    auto strip = photos;
    strip.erase(strip.begin() + 2);
    EXPECT_TRUE(bursts.regroup(strip));
    EXPECT_EQ(bursts.bursts(), (std::vector<Burst>{{0, 3}, {4, 3}}));
    EXPECT_EQ(bursts.sharpest(), (std::vector<size_t>{2, 5}));
    EXPECT_EQ(bursts.place(2)->sharpness, 100);
    // Two of three frames leave: one photo is no burst.
    strip.erase(strip.begin() + 4, strip.begin() + 6);
    EXPECT_TRUE(bursts.regroup(strip));
    EXPECT_EQ(bursts.bursts(), (std::vector<Burst>{{0, 3}}));
    // Back where they were, they make the same bursts again: what was measured is kept.
    EXPECT_TRUE(bursts.regroup(photos));
    EXPECT_EQ(bursts.bursts(), (std::vector<Burst>{{0, 4}, {5, 3}}));
    EXPECT_EQ(bursts.sharpest(), (std::vector<size_t>{2, 6}));
    bursts.forget();
    EXPECT_TRUE(bursts.regroup(photos));
    EXPECT_TRUE(bursts.bursts().empty());
}

TEST_F(StripBursts, FactsArriveInParts) {
    // A cell refined later brings its hash and sharpness; its time stays.
    Bursts later;
    FrameFacts timed;
    timed.time = bursts.facts("p0")->time;
    later.learn("p0", timed);
    later.learn("p1", *bursts.facts("p1"));
    EXPECT_FALSE(later.regroup({"p0", "p1"}));
    EXPECT_TRUE(later.bursts().empty());
    FrameFacts measured;
    measured.hash = bursts.facts("p0")->hash;
    later.learn("p0", measured);
    EXPECT_TRUE(later.regroup({"p0", "p1"}));
    EXPECT_EQ(later.bursts(), (std::vector<Burst>{{0, 2}}));
    // p0 has no figure yet: p1 is the sharpest, and p0's caption says no figure.
    EXPECT_EQ(later.sharpest(), (std::vector<size_t>{1}));
    EXPECT_FALSE(later.place(0)->sharpness);
}

TEST_F(StripBursts, DownAndUp) {
    struct Case {
        size_t shown;
        std::optional<size_t> down, up;
    };
    const Case cases[] = {
        {0, 5, std::nullopt}, // the first photo of the first burst: no burst before it
        {2, 5, 0},            // another frame: Up goes to its own burst's first
        {4, 5, 0},            // between bursts
        {5, std::nullopt, 0}, // the first of the last burst: Up to the previous burst
        {6, std::nullopt, 5},
        {9, std::nullopt, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(bursts.down(c.shown), c.down);
        EXPECT_EQ(bursts.up(c.shown), c.up);
    }
    Bursts none;
    none.regroup(photos);
    EXPECT_EQ(none.down(0), std::nullopt);
    EXPECT_EQ(none.up(3), std::nullopt);
}

} // namespace
