/*
 * Turns a picture into 64 bits that record where brightness falls from left to right, then groups
 * neighbouring frames by capture time and by how many of those bits differ. The grouping reads
 * only times and hashes, so sharpness has no say in it.
 */
#include "imaging/bursts.h"

#include "imaging/sharpness.h"

#include <opencv2/imgproc.hpp>

#include <bit>
#include <stdexcept>

namespace imaging {

uint64_t difference_hash(const cv::Mat& picture) {
    if (picture.empty())
        throw std::invalid_argument("difference hash of an empty picture");
    cv::Mat grey;
    switch (picture.channels()) {
    case 3:
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        break;
    case 4:
        cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY);
        break;
    default:
        // Shares the caller's pixels; converting 8-bit data to float below allocates a new buffer,
        // so the caller's picture stays unchanged.
        grey = picture;
    }
    cv::Mat small;
    // Float, so that a level that differs by less than one step still tells left from right.
    grey.convertTo(grey, CV_32F);
    // Nine columns give eight neighbour pairs per row, so eight rows fill the 64 bits.
    cv::resize(grey, small, cv::Size(9, 8), 0, 0, cv::INTER_AREA);
    uint64_t hash = 0;
    for (int r = 0; r < 8; ++r) {
        const float* row = small.ptr<float>(r);
        for (int c = 0; c < 8; ++c)
            if (row[c] > row[c + 1])
                hash |= uint64_t{1} << (8 * r + c);
    }
    return hash;
}

int hash_distance(uint64_t a, uint64_t b) {
    return std::popcount(a ^ b);
}

void measure_cell(const cv::Mat& cell, const cv::Mat& decoded, FrameFacts& facts) {
    facts.hash = difference_hash(cell);
    // Clears a value left from an earlier measurement; facts.time is not touched.
    facts.sharpness.reset();
    if (!decoded.empty())
        facts.sharpness = sharpness(decoded);
}

std::vector<Burst> find_bursts(std::span<const BurstFrame> frames, const BurstRules& rules) {
    std::vector<Burst> out;
    const auto known = [&](size_t i) { return frames[i].time && frames[i].hash; };
    size_t i = 0;
    while (i < frames.size()) {
        if (!known(i)) {
            ++i;
            continue;
        }
        const BurstFrame& first = frames[i];
        size_t j = i + 1;
        for (; j < frames.size() && known(j); ++j) {
            const int64_t gap = *frames[j].time - *frames[j - 1].time;
            if (gap < 0 || gap > rules.max_gap_ms ||
                *frames[j].time - *first.time > rules.max_span_ms ||
                hash_distance(*frames[j].hash, *first.hash) > rules.max_distance)
                break;
        }
        if (j - i >= 2)
            out.push_back({i, j - i});
        // With default rules, times 0, 1500 and 4000 and equal hashes give {0, 2}; the 2500 gap
        // makes frame 2 the next start. As j is at least i + 1, the loop always advances.
        i = j;
    }
    return out;
}

} // namespace imaging
