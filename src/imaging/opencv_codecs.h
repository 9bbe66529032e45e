// OpenCV's image codecs for the rare content our own JPEG and PNG readers do not take (a BMP or
// TIFF named ".png", for example). They pull in well over a hundred shared libraries, so they
// live in a module of their own that is loaded on first use, not at start-up.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace imaging::opencv_codecs {

enum class Mode {
    colour,    // 8-bit blue-green-red, EXIF orientation applied (imread's default)
    unchanged, // as stored: alpha, depth and channels kept, no orientation applied
};

// The picture in `data`, decoded by OpenCV, made by `allocator` when given (it learns the size
// from the codec's header before any pixel is decoded). Throws Error with OpenCV's message (or
// the allocator's), with "not a readable image" when OpenCV knows no format for it, or when the
// module cannot be loaded.
cv::Mat decode(const unsigned char* data, size_t size, Mode mode,
               cv::MatAllocator* allocator = nullptr);

// `img` encoded by OpenCV as `ext` (".png", ...) with imwrite's `params`. Throws Error.
std::vector<unsigned char> encode(const std::string& ext, const cv::Mat& img,
                                  const std::vector<int>& params = {});

// Whether the module has been loaded in this process (for tests of start-up cost).
bool loaded();

} // namespace imaging::opencv_codecs
