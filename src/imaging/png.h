// PNG through libpng directly, with the transforms OpenCV's PNG codec applies for an 8-bit
// colour read (16 bits cut to 8, alpha dropped, palettes and grey expanded, blue-green-red), so
// the pixels are the ones OpenCV would give.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace imaging::png {

// Reads one PNG held in memory (which must outlive the decoder). Every call throws Error with
// libpng's message when the data is damaged or cut short.
class Decoder {
  public:
    Decoder(const unsigned char* data, size_t size); // reads the headers
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    int width() const;
    int height() const;
    bool interlaced() const;
    // The orientation of an eXIf chunk before the pixels, 0 when there is none.
    int orientation() const;

    // The whole picture into `dst` (released first, then allocated through its own allocator),
    // without the orientation applied. Call once.
    void read(cv::Mat& dst);

    // Each row in turn, top to bottom, to `row` (width x 3 bytes, valid during the call), so
    // that the picture never has to be held whole. Not for interlaced pictures. Call once.
    void read_rows(const std::function<void(const unsigned char* row, int y)>& row);

    // The picture shrunk to dst_w x dst_h by area averaging while it is read, so that only a row
    // of it is ever held; without the orientation applied. Not for interlaced pictures.
    cv::Mat read_reduced(int dst_w, int dst_h);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// `bgr` (8-bit, three channels, not empty) as a PNG with every row filtered by the Average
// filter and deflated at zlib's fastest level: for small photographic pictures (strip cells)
// nearly as small as the best filter choice, in a fraction of the time. Throws
// std::invalid_argument for another picture, Error with libpng's message.
std::vector<unsigned char> encode_fast(const cv::Mat& bgr);

// Whether `data` begins with the PNG signature.
bool signed_png(const unsigned char* data, size_t size);

} // namespace imaging::png
