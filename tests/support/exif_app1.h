// Writes the EXIF block a camera puts first in a JPEG: an APP1 segment with a little-endian TIFF
// structure whose first directory holds the orientation and whose second names an embedded
// preview (itself a JPEG stream). Header-only, for the tests' fixtures and the benchmarks'
// corpora.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace exif_app1 {

struct Block {
    int orientation = 1;
    // Stored in place of the preview's true offset or length when non-zero: a block that lies.
    uint32_t claimed_offset = 0;
    uint32_t claimed_length = 0;
};

inline void put16(std::vector<unsigned char>& v, uint32_t x) {
    v.push_back(static_cast<unsigned char>(x));
    v.push_back(static_cast<unsigned char>(x >> 8));
}

inline void put32(std::vector<unsigned char>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

inline void entry(std::vector<unsigned char>& v, uint16_t tag, uint16_t type, uint32_t value) {
    put16(v, tag);
    put16(v, type);
    put32(v, 1);
    if (type == 3) {
        put16(v, value);
        put16(v, 0);
    } else {
        put32(v, value);
    }
}

// `jpeg` (SOI first) with the EXIF APP1 segment right after its SOI.
inline std::vector<unsigned char> with_preview(const std::vector<unsigned char>& jpeg,
                                               const std::vector<unsigned char>& preview,
                                               const Block& b = {}) {
    std::vector<unsigned char> tiff = {'I', 'I', 42, 0};
    put32(tiff, 8);
    // First directory: the orientation; the second follows at 8 + 18.
    put16(tiff, 1);
    entry(tiff, 0x0112, 3, static_cast<uint32_t>(b.orientation));
    put32(tiff, 26);
    // Second directory: compression "JPEG", then where the preview lies.
    const uint32_t at = 26 + 2 + 3 * 12 + 4;
    put16(tiff, 3);
    entry(tiff, 0x0103, 3, 6);
    entry(tiff, 0x0201, 4, b.claimed_offset ? b.claimed_offset : at);
    entry(tiff, 0x0202, 4,
          b.claimed_length ? b.claimed_length : static_cast<uint32_t>(preview.size()));
    put32(tiff, 0);
    tiff.insert(tiff.end(), preview.begin(), preview.end());

    std::vector<unsigned char> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    const size_t len = payload.size() + 2; // callers keep previews well under 64 KiB
    std::vector<unsigned char> out;
    out.reserve(jpeg.size() + 4 + payload.size());
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
    for (unsigned char c : {0xFF, 0xE1, static_cast<int>(len >> 8), static_cast<int>(len & 0xFF)})
        out.push_back(c);
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A camera's preview of `photo` (as stored, before any orientation): the picture fitted into a
// `w` x `h` frame with black bands where the aspect ratios differ, as JPEG.
inline std::vector<unsigned char> camera_preview(const cv::Mat& photo, int w = 160, int h = 120,
                                                 int quality = 85) {
    const double f =
        std::min(static_cast<double>(w) / photo.cols, static_cast<double>(h) / photo.rows);
    const int pw = std::max(1, static_cast<int>(photo.cols * f + 0.5));
    const int ph = std::max(1, static_cast<int>(photo.rows * f + 0.5));
    cv::Mat frame(h, w, CV_8UC3, cv::Scalar::all(0));
    cv::resize(photo, frame(cv::Rect((w - pw) / 2, (h - ph) / 2, pw, ph)), cv::Size(pw, ph), 0, 0,
               cv::INTER_AREA);
    std::vector<unsigned char> out;
    cv::imencode(".jpg", frame, out, {cv::IMWRITE_JPEG_QUALITY, quality});
    return out;
}

} // namespace exif_app1
