// Pictures and files made by the imaging tests themselves: photo-like content, JPEG and PNG
// files written by OpenCV, and hand-built PNG and JPEG variants OpenCV cannot write.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fixtures {

// Smooth gradients with noise at several scales: compresses and resamples like a photograph.
cv::Mat photo_like(int width, int height, int seed);

std::vector<unsigned char> encode(const cv::Mat& img, const std::string& ext,
                                  const std::vector<int>& params = {});
void write_bytes(const std::filesystem::path& p, const std::vector<unsigned char>& bytes);
void write_jpeg(const std::filesystem::path& p, const cv::Mat& img, int quality = 90,
                bool progressive = false);
void write_png(const std::filesystem::path& p, const cv::Mat& img);

uint32_t crc32(const unsigned char* data, size_t n);

// Bytes this process has read through read(2) and pread(2) so far.
long long bytes_read();

// A PNG chunk with its length and CRC.
std::vector<unsigned char> png_chunk(const char type[4], const std::vector<unsigned char>& data);

// An 8-bit palette PNG (colour type 3) of `index` rows, each byte an index into `palette`
// (RGB triples), compressed with stored deflate blocks.
std::vector<unsigned char> palette_png(const std::vector<std::vector<uint8_t>>& index,
                                       const std::vector<cv::Vec3b>& palette_rgb);

// A small valid PNG whose header claims width x height pixels.
std::vector<unsigned char> png_claiming(uint32_t width, uint32_t height);

// `jpeg` with an EXIF APP1 segment holding only the orientation tag, right after SOI.
std::vector<unsigned char> with_exif_orientation(const std::vector<unsigned char>& jpeg,
                                                 int orientation);

// `jpeg` with an APP segment after SOI whose payload looks like a frame header of the given size
// (as an embedded EXIF thumbnail does); a marker walk must skip it.
std::vector<unsigned char> with_decoy_frame(const std::vector<unsigned char>& jpeg, int width,
                                            int height);

// `bgr` as a JPEG written by libjpeg with the luma sampled `luma_h` x `luma_v` times as often
// as the chroma across and down (1 or 2; 4 x 1 makes 4:1:1), or as greyscale, or stored as
// RGB instead of YCbCr, optionally progressive.
struct JpegLayout {
    int luma_h = 2;
    int luma_v = 2;
    bool grey = false;
    bool rgb = false;
    bool progressive = false;
    bool cmyk = false; // `bgr` then holds four channels, C,M,Y,K
};
std::vector<unsigned char> jpeg_with_layout(const cv::Mat& bgr, const JpegLayout& layout,
                                            int quality = 90);

double psnr(const cv::Mat& a, const cv::Mat& b);

// `full` shrunk to a `side` x `side` thumbnail as the strip makes one (INTER_AREA).
cv::Mat area_thumbnail(const cv::Mat& full, int side);

// Same size, type and every pixel.
bool same_pixels(const cv::Mat& a, const cv::Mat& b);

} // namespace fixtures
