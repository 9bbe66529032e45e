// The sharpness figure: the sharpest frame of a burst is found whatever the shifts between the
// frames, the figure falls as blur grows, and a sharp subject beats a frame soft all over.
#include "imaging/fixtures.h"
#include "imaging/sharpness.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

// A photo-like scene with edges: noise at several scales, shapes, lines and lettering.
cv::Mat scene(int width, int height, int seed) {
    cv::Mat img = fixtures::photo_like(width, height, seed);
    cv::RNG rng(static_cast<uint64_t>(seed) * 7919 + 3);
    for (int i = 0; i < 12; ++i) {
        const cv::Point a(rng.uniform(0, width), rng.uniform(0, height));
        const cv::Point b(rng.uniform(0, width), rng.uniform(0, height));
        const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        switch (i % 3) {
        case 0:
            cv::rectangle(img, a, a + cv::Point(width / 8, height / 10), colour, cv::FILLED);
            break;
        case 1:
            cv::line(img, a, b, colour, 2, cv::LINE_AA);
            break;
        default:
            cv::circle(img, a, height / 12, colour, 3, cv::LINE_AA);
        }
    }
    cv::putText(img, "Burst 1234", {width / 10, height / 2}, cv::FONT_HERSHEY_SIMPLEX, 1.2,
                cv::Scalar(250, 250, 250), 2, cv::LINE_AA);
    return img;
}

cv::Mat blurred(const cv::Mat& img, double sigma) {
    if (sigma <= 0)
        return img.clone();
    cv::Mat out;
    cv::GaussianBlur(img, out, cv::Size(), sigma, sigma, cv::BORDER_REFLECT);
    return out;
}

// Spearman's rank correlation of two series without ties.
double rank_correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const auto ranks = [](const std::vector<double>& v) {
        std::vector<size_t> order(v.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](size_t i, size_t j) { return v[i] < v[j]; });
        std::vector<double> r(v.size());
        for (size_t k = 0; k < order.size(); ++k)
            r[order[k]] = double(k);
        return r;
    };
    const auto ra = ranks(a), rb = ranks(b);
    double d2 = 0;
    for (size_t i = 0; i < ra.size(); ++i)
        d2 += (ra[i] - rb[i]) * (ra[i] - rb[i]);
    const double n = double(ra.size());
    return 1 - 6 * d2 / (n * (n * n - 1));
}

// Bursts of frames of a scene (at the size a 6000 x 4000 photo is decoded for its cell), each
// shifted by up to 8 pixels and blurred by sigma 0 to 4, in a shuffled order.
TEST(Sharpness, TheUnblurredFrameIsSharpestAndFiguresFallWithBlur) {
    const int width = 750, height = 500, margin = 8;
    std::mt19937 rng(11);
    for (int seed : {1, 2, 3, 4}) {
        SCOPED_TRACE("scene " + std::to_string(seed));
        const cv::Mat big = scene(width + 2 * margin, height + 2 * margin, seed);
        std::vector<double> sigmas = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4};
        std::shuffle(sigmas.begin(), sigmas.end(), rng);
        std::vector<double> figures;
        for (double sigma : sigmas) {
            std::uniform_int_distribution<int> shift(0, 2 * margin);
            const cv::Rect at(shift(rng), shift(rng), width, height);
            figures.push_back(imaging::sharpness(blurred(big, sigma)(at)));
        }
        const size_t best =
            size_t(std::max_element(figures.begin(), figures.end()) - figures.begin());
        EXPECT_EQ(sigmas[best], 0.0);
        std::vector<double> negated(sigmas.size());
        std::transform(sigmas.begin(), sigmas.end(), negated.begin(), [](double s) { return -s; });
        EXPECT_GE(rank_correlation(figures, negated), 0.9);
    }
}

TEST(Sharpness, ASharpSmallSubjectBeatsAFrameSoftAllOver) {
    const int width = 750, height = 500;
    const cv::Mat sharp = scene(width, height, 9);
    // The subject, a sixteenth of the frame, in focus; the background well out of focus.
    cv::Mat subject = blurred(sharp, 4);
    const cv::Rect centre(width * 3 / 8, height * 3 / 8, width / 4, height / 4);
    sharp(centre).copyTo(subject(centre));
    const cv::Mat soft = blurred(sharp, 1);
    EXPECT_GT(imaging::sharpness(subject), imaging::sharpness(soft));
}

TEST(Sharpness, PicturesOfAnySizeAndChannels) {
    EXPECT_EQ(imaging::sharpness(cv::Mat(300, 200, CV_8UC3, cv::Scalar(90, 120, 40))), 0.f);
    EXPECT_THROW(imaging::sharpness(cv::Mat()), std::invalid_argument);
    EXPECT_GE(imaging::sharpness(cv::Mat(2, 3, CV_8UC3, cv::Scalar::all(7))), 0.f);
    // Grey and colour give the same figure; a picture beyond the size limit is shrunk to it, so
    // its figure is that of the shrunk picture.
    const cv::Mat img = scene(800, 600, 5);
    cv::Mat grey;
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    EXPECT_FLOAT_EQ(imaging::sharpness(grey), imaging::sharpness(img));
    cv::Mat large, shrunk;
    cv::resize(img, large, cv::Size(3200, 2400), 0, 0, cv::INTER_CUBIC);
    cv::resize(large, shrunk, cv::Size(imaging::kSharpnessSide, 1200), 0, 0, cv::INTER_AREA);
    EXPECT_NEAR(imaging::sharpness(large), imaging::sharpness(shrunk),
                0.02 * imaging::sharpness(shrunk));
}

TEST(Sharpness, PercentOfTheBurstsBest) {
    struct Case {
        float figure, best;
        int percent;
    };
    for (const auto& c : std::vector<Case>{
             {50, 50, 100}, {25, 50, 50}, {0, 50, 0}, {1, 3, 33}, {60, 50, 100}, {5, 0, 0}})
        EXPECT_EQ(imaging::sharpness_percent(c.figure, c.best), c.percent)
            << c.figure << " of " << c.best;
}

} // namespace
