// Limits shared by the codecs: what a decoded picture may measure before any memory is taken
// for it (the same bounds OpenCV's image codecs enforce).
#pragma once

#include "imaging/decode.h"

#include <cstdint>
#include <string>

namespace imaging {

inline constexpr uint64_t kMaxPictureSide = uint64_t{1} << 20;
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 30;

// Throws Error unless a width x height picture is within the limits above.
inline void check_picture_size(uint64_t width, uint64_t height) {
    if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels)
        throw Error("picture too large to decode (" + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels; the limit is " +
                    std::to_string(kMaxPicturePixels) + " pixels and " +
                    std::to_string(kMaxPictureSide) + " a side)");
}

} // namespace imaging
