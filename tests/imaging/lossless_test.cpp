#include "imaging/decode.h"
#include "imaging/fixtures.h"
#include "imaging/lossless.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

using namespace imaging;

using fixtures::area_thumbnail;
using fixtures::same_pixels;

TEST(Lossless, EveryKindOfPictureComesBackPixelForPixel) {
    cv::Mat noise(120, 120, CV_8UC3);
    cv::randu(noise, 0, 256);
    // Almost all residuals 0 and a row of every value: the plain Huffman code of this runs far
    // past the decoder's longest code, so the lengths must be cut down correctly.
    cv::Mat skewed(120, 120, CV_8UC3, cv::Scalar(40, 40, 40));
    cv::randu(skewed.row(60), 0, 256);
    cv::Mat ramp(64, 200, CV_8UC3);
    for (int y = 0; y < ramp.rows; ++y)
        for (int x = 0; x < ramp.cols; ++x)
            ramp.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x), static_cast<uchar>(y * 4),
                                                 static_cast<uchar>(255 - x));
    const struct {
        const char* what;
        cv::Mat img;
    } cases[] = {
        {"photo-like thumbnail", area_thumbnail(fixtures::photo_like(1200, 800, 3), 120)},
        {"album-sized thumbnail", area_thumbnail(fixtures::photo_like(900, 900, 5), 100)},
        {"one colour (a single code)", cv::Mat(120, 120, CV_8UC3, cv::Scalar(1, 2, 3))},
        {"white (largest values)", cv::Mat(30, 30, CV_8UC3, cv::Scalar(255, 255, 255))},
        {"noise (every value equally)", noise},
        {"skewed", skewed},
        {"ramps", ramp},
        {"one pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(7, 200, 13))},
        {"one column", fixtures::photo_like(1, 300, 2)},
        {"not square", fixtures::photo_like(7, 3, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto data = lossless::encode(c.img);
        EXPECT_TRUE(lossless::marked(data));
        EXPECT_TRUE(same_pixels(lossless::decode(data), c.img));
    }
    // A view into a larger picture is coded as its own pixels.
    cv::Mat roi = cases[0].img(cv::Rect(10, 10, 50, 40));
    EXPECT_TRUE(same_pixels(lossless::decode(lossless::encode(roi)), roi));
}

TEST(Lossless, APhotographShrinksAsWithPng) {
    // A quarter or so of the raw bytes, as PNG's best filters with zlib give: the thumbnails of
    // ten thousand photos are held in this form.
    cv::Mat thumb = area_thumbnail(fixtures::photo_like(1200, 800, 4), 120);
    const auto data = lossless::encode(thumb);
    const auto png = fixtures::encode(thumb, ".png", {cv::IMWRITE_PNG_COMPRESSION, 9});
    EXPECT_LT(data.size(), thumb.total() * 3 * 9 / 10);
    EXPECT_LT(data.size(), png.size() * 102 / 100);
}

TEST(Lossless, RefusesWhatItDidNotMake) {
    EXPECT_THROW(lossless::encode(cv::Mat()), std::invalid_argument);
    EXPECT_THROW(lossless::encode(cv::Mat(4, 4, CV_8UC1)), std::invalid_argument);

    const auto good = lossless::encode(area_thumbnail(fixtures::photo_like(600, 400, 8), 120));
    auto changed = [&](auto change) {
        auto d = good;
        change(d);
        return d;
    };
    auto set_u32 = [](std::vector<unsigned char>& d, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            d[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    const struct {
        const char* what;
        std::vector<unsigned char> data;
    } cases[] = {
        {"nothing", {}},
        {"the mark only", {'A', 'V', 'H', '1'}},
        {"another mark", changed([](auto& d) { d[0] = 'X'; })},
        {"the header only", std::vector<unsigned char>(good.begin(), good.begin() + 144)},
        {"cut short by a byte", std::vector<unsigned char>(good.begin(), good.end() - 1)},
        {"cut in half", std::vector<unsigned char>(good.begin(), good.begin() + good.size() / 2)},
        {"a byte too many", changed([](auto& d) { d.push_back(0); })},
        {"no width", changed([&](auto& d) { set_u32(d, 4, 0); })},
        {"a size far beyond the data", changed([&](auto& d) { set_u32(d, 8, 0x7fffffff); })},
        {"wider than it is", changed([&](auto& d) { set_u32(d, 4, 121); })},
        {"a code longer than any", changed([](auto& d) { d[16] = 0xDD; })},
        {"more bits than the data holds", changed([&](auto& d) { set_u32(d, 12, 8 * 50000); })},
        {"no codes at all",
         changed([](auto& d) { std::fill(d.begin() + 16, d.begin() + 144, 0); })},
        {"more codes than fit",
         changed([](auto& d) { std::fill(d.begin() + 16, d.begin() + 144, 0x11); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(lossless::decode(c.data), Error);
    }
}

TEST(Lossless, RandomDamageNeverReadsPastTheData) {
    // Flipped bytes anywhere, decoded from a buffer of exactly the data's size (the sanitizer
    // build catches any read beyond it): an error, or a picture of the size the header gives.
    const auto good = lossless::encode(area_thumbnail(fixtures::photo_like(600, 400, 9), 60));
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        auto d = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f)
            d[rng() % d.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
        if (round % 5 == 0)
            d.resize(rng() % d.size());
        try {
            cv::Mat m = lossless::decode(d);
            EXPECT_EQ(m.type(), CV_8UC3);
            EXPECT_FALSE(m.empty());
        } catch (const Error&) {
        }
    }
}
