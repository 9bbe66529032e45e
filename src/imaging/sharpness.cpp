/*
 * Reduces a picture to one focus figure and rates such figures against the best one given.
 * sharpness() takes grey levels of bounded size from grey_levels(), squares their Laplacian,
 * averages that energy per tile and returns the mean of the strongest quarter of the tiles.
 * sharpness_percent() needs only two finished figures, and nothing is kept between calls.
 */
#include "imaging/sharpness.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

namespace imaging {

namespace {

constexpr int kTilesPerSide = 8;

cv::Mat grey_levels(const cv::Mat& picture) {
    cv::Mat grey;
    switch (picture.channels()) {
    case 3:
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        break;
    case 4:
        cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY);
        break;
    default:
        grey = picture;
    }
    const int side = std::max(grey.cols, grey.rows);
    if (side > kSharpnessSide) {
        // 4000 x 3000 gives f = 0.4 and 1600 x 1200. The floor of 1 matters for slivers: 2 rows
        // under 10000 columns would round to 0 rows.
        const double f = double(kSharpnessSide) / side;
        cv::resize(grey, grey,
                   cv::Size(std::max(1, int(std::lround(grey.cols * f))),
                            std::max(1, int(std::lround(grey.rows * f)))),
                   0, 0, cv::INTER_AREA);
    }
    cv::Mat out;
    grey.convertTo(out, CV_32F);
    return out;
}

} // namespace

float sharpness(const cv::Mat& picture) {
    if (picture.empty())
        throw std::invalid_argument("sharpness of an empty picture");
    const cv::Mat grey = grey_levels(picture);
    cv::Mat lap;
    cv::Laplacian(grey, lap, CV_32F, 1, 1.0, 0.0, cv::BORDER_REFLECT);
    cv::Mat energy = lap.mul(lap);
    // The picture's edge rows and columns see the reflected border, not the photo.
    if (energy.cols > 2 && energy.rows > 2)
        energy = energy(cv::Rect(1, 1, energy.cols - 2, energy.rows - 2));
    // A side shorter than 8 gets one tile per pixel, so no tile is empty.
    const int tiles_x = std::min(kTilesPerSide, energy.cols);
    const int tiles_y = std::min(kTilesPerSide, energy.rows);
    std::vector<double> tiles;
    tiles.reserve(size_t(tiles_x) * size_t(tiles_y));
    for (int ty = 0; ty < tiles_y; ++ty) {
        // Neighbouring tiles share a bound, so no row is lost: 100 rows cut at 0, 12, 25 and so
        // on.
        const int y0 = energy.rows * ty / tiles_y, y1 = energy.rows * (ty + 1) / tiles_y;
        for (int tx = 0; tx < tiles_x; ++tx) {
            const int x0 = energy.cols * tx / tiles_x, x1 = energy.cols * (tx + 1) / tiles_x;
            tiles.push_back(cv::mean(energy(cv::Rect(x0, y0, x1 - x0, y1 - y0)))[0]);
        }
    }
    const size_t quarter = std::max<size_t>(1, tiles.size() / 4);
    // Brings the largest values to the front, unsorted, which is enough for a mean: 16 of 64
    // tiles.
    std::nth_element(tiles.begin(), tiles.begin() + long(quarter) - 1, tiles.end(),
                     std::greater<>());
    double sum = 0;
    for (size_t i = 0; i < quarter; ++i)
        sum += tiles[i];
    return static_cast<float>(sum / double(quarter));
}

int sharpness_percent(float figure, float best) {
    // Written as negations so that NaN gives 0 too.
    if (!(best > 0) || !(figure > 0))
        return 0;
    return static_cast<int>(std::lround(100.0 * std::min(1.0, double(figure) / double(best))));
}

} // namespace imaging
