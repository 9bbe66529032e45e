// Camera raw files through LibRaw: their largest embedded preview first, and a half-size
// decode of the raw data where no usable preview exists. Pixels are 8-bit blue-green-red and
// upright (the raw's orientation applied), as everywhere in imaging/.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace imaging::raw {

// A preview whose long side is below this is too small for the viewer: it asks for a
// half-size decode of the raw data as well.
inline constexpr int kSmallPreviewSide = 640;

struct Picture {
    cv::Mat bgr;
    bool preview = false; // the embedded preview, not decoded from the raw data
    int photo_width = 0;  // of the photo the camera took, upright (the preview may be smaller)
    int photo_height = 0;
    // When the camera took it, as LibRaw reads it (seconds since 1970 from the camera's local
    // clock through mktime); 0 when the file does not say.
    long long timestamp = 0;
    // The preview's own JPEG when shown() was asked to keep it, and how `bgr` was made of it:
    // render_preview(jpeg, reduction, orientation) gives `bgr` again. Empty otherwise.
    std::vector<unsigned char> jpeg;
    int reduction = 1;   // the DCT reduction it was decoded at
    int orientation = 1; // the EXIF orientation applied to it
};

// The largest embedded preview of the raw file in `size` bytes at `data` (which stay valid
// through the call). A JPEG preview is decoded at the largest DCT reduction that keeps both
// sides at least `min_side` (0: in full); a bitmap preview is converted. Throws Error with
// LibRaw's reason when the file cannot be opened or has no preview it can give.
Picture preview(const unsigned char* data, std::size_t size, int min_side = 0);

// The raw data decoded at half size (no interpolation: each 2 x 2 block of sensor pixels
// gives one pixel), with the camera's white balance. Throws Error with LibRaw's reason.
Picture half_size(const unsigned char* data, std::size_t size);

// The preview, or the half-size decode when there is no preview; throws Error with both
// reasons when neither can be had.
Picture shown(const unsigned char* data, std::size_t size, int min_side = 0);

// As shown() for the raw file at `path`, which LibRaw reads itself, only as far as it needs
// (the strip's cells: a preview takes a small part of a raw file); a JPEG preview of at most
// `keep_jpeg` bytes is kept in Picture::jpeg. Throws Error, also for a file that is not a
// regular file.
Picture shown(const std::string& path, int min_side, std::size_t keep_jpeg = 0);

// The picture of a kept JPEG preview (Picture::jpeg) as shown() made it: decoded at
// `reduction`, then turned by `orientation`. Throws Error when it does not decode.
cv::Mat render_preview(const std::vector<unsigned char>& jpeg, int reduction, int orientation);

// The capture time LibRaw reads from the headers of the raw file at `path` (see
// Picture::timestamp), without reading its preview or its data; 0 when it has none. Throws
// Error like shown().
long long timestamp(const std::string& path);

// What the viewer holds as the photo: the preview, replaced by the half-size decode when the
// preview's long side is under kSmallPreviewSide and the raw data decode (else the preview
// stays). Demosaics, so never call it on the GUI thread for a small preview.
Picture for_viewer(const unsigned char* data, std::size_t size);

} // namespace imaging::raw
