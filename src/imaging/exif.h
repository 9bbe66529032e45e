// The EXIF orientation of a photo, read and applied exactly as OpenCV's image codecs do, so
// that every picture made here has the orientation OpenCV's imread gives it.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>

namespace imaging::exif {

// The orientation tag of a TIFF structure (the EXIF payload after "Exif\0\0"): its value as
// stored, or 0 when the structure has none. Reading stops at the first entry that points
// outside `size` bytes, keeping what came before it, as OpenCV's reader does.
int orientation(const unsigned char* tiff, size_t size);

// Turns or flips `img` in place as EXIF orientation `value` asks (1..8; anything else leaves
// it as it is).
void apply(cv::Mat& img, int value);

} // namespace imaging::exif
