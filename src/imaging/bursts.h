// Bursts: runs of photos taken moments apart that show the same scene, found from their
// capture times and a difference hash of their cells.
#pragma once

#include "imaging/capture_time.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace imaging {

// A 64-bit difference hash of `picture` (8-bit, one to four channels; a strip cell): its grey
// levels area-shrunk to 9 x 8, and bit 8 * row + column set where a pixel is brighter than
// its right-hand neighbour. Pictures that look alike differ in few bits. Throws
// std::invalid_argument for an empty picture.
uint64_t difference_hash(const cv::Mat& picture);

// The number of bits in which two hashes differ.
int hash_distance(uint64_t a, uint64_t b);

// What the decode of a photo's cell tells of it for the grouping and the sharpest frame: plain
// values, which a cache of cells can keep beside them.
struct FrameFacts {
    std::optional<CaptureTime> time; // when it was taken, if its file says
    std::optional<uint64_t> hash;    // difference_hash of its exact cell
    std::optional<float> sharpness;  // sharpness() of the decode that cell was shrunk from
};

// The hash of `cell` and the sharpness of `decoded`, the picture it was shrunk from (nothing for
// an empty one: never the cell's own pixels).
void measure_cell(const cv::Mat& cell, const cv::Mat& decoded, FrameFacts& facts);

// What the grouping knows of one photo of the strip; either is missing until it is known (a
// photo whose file says no capture time is never in a burst).
struct BurstFrame {
    std::optional<CaptureTime> time;
    std::optional<uint64_t> hash;
};

struct BurstRules {
    int64_t max_gap_ms = 2000;   // after the previous photo, at most
    int64_t max_span_ms = 30000; // after the burst's first photo, at most
    int max_distance = 12;       // hash bits that differ from the burst's first photo, at most
};

// Photos first .. first + size - 1 of the strip.
struct Burst {
    size_t first = 0;
    size_t size = 0;
    bool operator==(const Burst&) const = default;
};

// The bursts of a strip, in strip order: each a run of at least two consecutive photos with a
// time and a hash, each taken no earlier than the previous one and at most `max_gap_ms` after
// it, at most `max_span_ms` after the run's first, and whose hash is within `max_distance` of
// the first photo's (always the first's, so that a slow pan does not chain into one burst).
// A photo that cannot join the run starts the next one. Linear in the number of photos.
std::vector<Burst> find_bursts(std::span<const BurstFrame> frames, const BurstRules& rules = {});

} // namespace imaging
