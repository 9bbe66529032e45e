// Turning a JPEG upright in its DCT coefficients: the pixels of every EXIF orientation, nothing
// lost over four quarter turns, and the sizes where a lossless turn is impossible.
#include "fixtures.h"

#include "imaging/decode.h"
#include "imaging/exif.h"
#include "imaging/jpeg.h"
#include "imaging/jpeg_turn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace fixtures;
namespace jpeg = imaging::jpeg;

namespace {

// The stored pixels, no orientation applied.
cv::Mat stored_pixels(const std::vector<unsigned char>& bytes) {
    cv::Mat out;
    jpeg::decode(bytes.data(), bytes.size(), 1, out);
    return out;
}

std::vector<unsigned char> turned(const std::vector<unsigned char>& bytes, int orientation) {
    auto out = jpeg::turned_upright(bytes.data(), bytes.size(), orientation);
    if (!out)
        ADD_FAILURE() << "not turned";
    return out.value_or(std::vector<unsigned char>{});
}

bool has_segment(const std::vector<unsigned char>& bytes, unsigned char marker, const char* tag) {
    const size_t n = std::strlen(tag);
    for (size_t i = 0; i + 4 + n < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == marker && std::memcmp(&bytes[i + 4], tag, n) == 0)
            return true;
    return false;
}

TEST(JpegTurn, EveryOrientationGivesTheUprightPicture) {
    // 4:2:0, 4:2:2, greyscale and progressive files whose sides are whole block groups.
    struct Layout {
        const char* what;
        JpegLayout layout;
    };
    const Layout layouts[] = {
        {"4:2:0", {2, 2}},
        {"4:2:2", {2, 1}},
        {"grey", {1, 1, true}},
        {"progressive", {2, 2, false, false, true}},
    };
    const cv::Mat img = photo_like(96, 64, 3);
    for (const auto& l : layouts) {
        const auto plain = jpeg_with_layout(img, l.layout);
        const cv::Mat as_stored = stored_pixels(plain);
        for (int orientation = 2; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(l.what) + ", orientation " + std::to_string(orientation));
            const auto file = with_exif_orientation(plain, orientation);
            const auto out = turned(file, orientation);
            ASSERT_FALSE(out.empty());
            cv::Mat upright = as_stored.clone();
            imaging::exif::apply(upright, orientation);
            const cv::Mat got = stored_pixels(out);
            ASSERT_EQ(got.size(), upright.size());
            // The inverse DCT and the chroma upsampling run along the other axis after a
            // transpose; their rounding may differ by a level or two, nothing more.
            EXPECT_LE(cv::norm(got, upright, cv::NORM_INF), 3.0);
            EXPECT_GT(psnr(got, upright), 45.0);
            EXPECT_EQ(jpeg::orientation(out.data(), out.size()), 0) << "no EXIF any more";
        }
    }
}

TEST(JpegTurn, FourQuarterTurnsGiveBackEveryCoefficient) {
    const auto plain = jpeg_with_layout(photo_like(80, 48, 4), {2, 1});
    std::vector<unsigned char> bytes = plain;
    for (int i = 0; i < 4; ++i)
        bytes = turned(bytes, 6);
    EXPECT_TRUE(same_pixels(stored_pixels(bytes), stored_pixels(plain)));
    // A flip twice, and a turn and its opposite, likewise.
    EXPECT_TRUE(same_pixels(stored_pixels(turned(turned(plain, 2), 2)), stored_pixels(plain)));
    EXPECT_TRUE(same_pixels(stored_pixels(turned(turned(plain, 6), 8)), stored_pixels(plain)));
}

TEST(JpegTurn, OnlyWhereNoEdgeOfPartialBlocksMoves) {
    struct Case {
        int width, height, orientation;
        bool possible;
    };
    // 4:2:0 files: block groups of 16 x 16 pixels.
    const Case cases[] = {
        {65, 49, 5, true},  // a transpose mirrors nothing
        {65, 49, 2, false}, // the width is mirrored
        {64, 49, 2, true},  //
        {64, 49, 4, false}, // the height is mirrored
        {65, 48, 4, true},  //
        {65, 48, 6, true},  // a quarter turn clockwise mirrors the height
        {64, 49, 6, false}, //
        {64, 49, 8, true},  // anticlockwise, the width
        {65, 48, 8, false}, //
        {64, 48, 3, true},  // half a turn: both
        {64, 49, 7, false}, //
        {64, 48, 1, false}, // nothing to turn
        {64, 48, 0, false}, //
        {64, 48, 9, false}, //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", orientation " +
                     std::to_string(c.orientation));
        const auto bytes = jpeg_with_layout(photo_like(c.width, c.height, 1), {2, 2});
        const auto out = jpeg::turned_upright(bytes.data(), bytes.size(), c.orientation);
        EXPECT_EQ(out.has_value(), c.possible);
        if (out && c.possible) {
            cv::Mat upright = stored_pixels(bytes);
            imaging::exif::apply(upright, c.orientation);
            EXPECT_GT(psnr(stored_pixels(*out), upright), 45.0);
        }
    }
    // Greyscale is coded in single blocks: whole 8-pixel blocks are enough.
    const auto grey = jpeg_with_layout(photo_like(24, 40, 2), {1, 1, true});
    EXPECT_TRUE(jpeg::turned_upright(grey.data(), grey.size(), 3).has_value());
}

TEST(JpegTurn, KeepsTheColourProfileAndDropsTheRestOfTheMetadata) {
    auto bytes = with_exif_orientation(jpeg_with_layout(photo_like(32, 32, 5), {2, 2}), 6);
    // An ICC profile segment after the EXIF one.
    std::vector<unsigned char> icc = {0xFF, 0xE2, 0, 0};
    const std::string body = std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(64, 'p');
    icc[2] = static_cast<unsigned char>((body.size() + 2) >> 8);
    icc[3] = static_cast<unsigned char>((body.size() + 2) & 0xFF);
    icc.insert(icc.end(), body.begin(), body.end());
    bytes.insert(bytes.begin() + 2, icc.begin(), icc.end());

    const auto out = turned(bytes, 6);
    EXPECT_TRUE(has_segment(out, 0xE2, "ICC_PROFILE"));
    EXPECT_FALSE(has_segment(out, 0xE1, "Exif"));
}

TEST(JpegTurn, WhatIsNoJpegFailsWithLibjpegsReason) {
    const std::vector<unsigned char> text = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    EXPECT_THROW(jpeg::turned_upright(text.data(), text.size(), 6), imaging::Error);
    auto cut = jpeg_with_layout(photo_like(64, 64, 6), {2, 2});
    cut.resize(200);
    EXPECT_THROW(jpeg::turned_upright(cut.data(), cut.size(), 6), imaging::Error);
}

} // namespace
