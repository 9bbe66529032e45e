// Pictures that decode and compress roughly like camera photos, for the benchmarks' corpora.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>

// Smooth colour fields, structure at a few scales and fine sensor-like noise (about 8-12 MB per
// 24 MP at quality 90).
inline cv::Mat photo_like(int w, int h, uint64_t seed) {
    cv::RNG rng(seed);
    cv::Mat corners(3, 3, CV_8UC3);
    rng.fill(corners, cv::RNG::UNIFORM, 30, 225);
    cv::Mat base;
    cv::resize(corners, base, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    cv::Mat sum;
    base.convertTo(sum, CV_16SC3);
    for (int div : {4, 16, 64, 256}) {
        cv::Mat n(std::max(2, h / div), std::max(2, w / div), CV_16SC3);
        rng.fill(n, cv::RNG::NORMAL, 0, 22);
        cv::Mat up;
        cv::resize(n, up, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
        sum += up;
    }
    cv::Mat fine(h, w, CV_16SC3);
    rng.fill(fine, cv::RNG::NORMAL, 0, 7);
    sum += fine;
    cv::Mat out;
    sum.convertTo(out, CV_8UC3);
    return out;
}
