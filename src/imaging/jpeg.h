// JPEG through libjpeg(-turbo) directly: decoding at a DCT reduction, the EXIF orientation as
// the file states it, and encoding. Pixels are 8-bit blue-green-red, as everywhere in imaging/.
//
// The settings are those OpenCV's JPEG codec uses with the same library, so pictures decoded
// or encoded here are the ones OpenCV would give, pixel for pixel and byte for byte.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace imaging::jpeg {

// One marker of a JPEG's header read from its bytes alone (no decoding), for the walks that
// look at the header without libjpeg: the frame size, the end-of-image check, the embedded
// preview.
struct Marker {
    enum Kind { cut, standalone, segment };
    Kind kind = cut;   // cut: the data ends before the marker's code or length is whole
    unsigned code = 0; // the marker code after 0xFF (and any fill bytes); 0 when cut before it
    size_t body = 0;   // segment: the first byte after the length field
    // standalone: just after the code; segment: its end (the length counts itself, and may
    // reach beyond the data); cut: how many bytes the marker needs at least.
    size_t next = 0;
    size_t length = 0; // segment: the length field (under 2 is damage)
};
// The marker at `pos`, which holds 0xFF. Codes 00, 01 and D0..D9 stand alone; every other
// code has a length.
Marker read_marker(const unsigned char* data, size_t size, size_t pos);
// Whether `code` starts a frame (SOF0..SOF15, which share C0..CF with DHT, JPG and DAC).
bool is_frame_marker(unsigned code);
// Whether an end-of-image marker (FF D9) ends somewhere after `from` in `data`. Called with
// `from` within or after the first scan: inside entropy-coded data every 0xFF is followed by
// 0x00 or a restart marker, so an FF D9 there can only end the image. Searched from the end,
// which finds it at once in whole files, also those with trailers after the image.
bool has_end_of_image(const unsigned char* data, size_t size, size_t from);

// The EXIF orientation (1..8) stored in the first APP1 segment of `data`, 0 when there is none
// or it cannot be parsed. Reads only the headers. Throws Error when they are not JPEG.
int orientation(const unsigned char* data, size_t size);

// Output size of a decode at 1/`reduction` (1, 2, 4 or 8), before any orientation, and the
// orientation; reads only the headers. Throws Error when they are not JPEG.
struct Header {
    int width = 0;
    int height = 0;
    int orientation = 0;
};
Header header(const unsigned char* data, size_t size, int reduction = 1);

// Decodes `data` at 1/`reduction` into `dst` (released first, then allocated through its own
// allocator), without applying the orientation, which is returned. Throws Error with libjpeg's
// message; `dst` is then empty.
int decode(const unsigned char* data, size_t size, int reduction, cv::Mat& dst);

// A JPEG written row by row, so that a picture of any size can be encoded from rows made one
// at a time: the bytes are those encode() gives for the whole picture. Throws Error with
// libjpeg's message.
class Encoder {
  public:
    // Memory an encoder writes into, kept between encodings so that each does not grow a fresh
    // one from 4 KiB (a copy of a camera photo takes megabytes).
    class Output {
      public:
        Output() = default;
        ~Output();
        Output(const Output&) = delete;
        Output& operator=(const Output&) = delete;

      private:
        friend class Encoder;
        unsigned char* data_ = nullptr; // malloc'd
        unsigned long size_ = 0;        // at least this many bytes
    };
    // With `kept`, the encoder writes into its memory and leaves it there, grown as needed.
    Encoder(int width, int height, int channels, int quality, Output* kept = nullptr);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    void write_row(const unsigned char* row); // width x channels bytes, B,G,R
    std::vector<unsigned char> finish();      // after the last row

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// `bgr` (8-bit, one or three channels) as a baseline JPEG of `quality` with a JFIF header and
// nothing else. Throws Error with libjpeg's message.
std::vector<unsigned char> encode(const cv::Mat& bgr, int quality, Encoder::Output* kept = nullptr);

} // namespace imaging::jpeg
