// How sharp a photo is, to suggest the sharpest frame of a burst. Measured on the decode the
// exact cell is made from (a JPEG at 1/8 of its size or larger), never on the cell itself.
#pragma once

#include <opencv2/core.hpp>

namespace imaging {

// A sharpness figure of `picture` (8-bit, one to four channels): the picture split into 8 x 8
// tiles, the mean squared Laplacian of its grey levels in each, and the mean of the sharpest
// quarter of the tiles, so that a sharp subject on a soft background scores high. Grows with
// sharpness (and with fine texture); 0 for a flat picture. Only figures of pictures of about
// the same size and scene compare. A picture larger than kSharpnessSide on its long side is
// area-shrunk to that first, which bounds the cost. Throws std::invalid_argument for an empty
// picture.
float sharpness(const cv::Mat& picture);

inline constexpr int kSharpnessSide = 1600;

// `figure` against the best figure of its burst, which is 100; 0..100, rounded.
int sharpness_percent(float figure, float best);

} // namespace imaging
