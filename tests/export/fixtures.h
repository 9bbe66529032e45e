// Photos made for the export tests, and the workbook read back by openpyxl.
#pragma once

#include "export/workbook.h"
#include "support/test_support.h"

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace export_tests {

// A colourful picture whose pixels depend on `seed`, so that files differ.
cv::Mat pattern(int width, int height, int seed = 0, int channels = 3);

// Encoded bytes of `img` for an OpenCV extension such as ".jpg", ".png", ".bmp".
std::string encode(const cv::Mat& img, const std::string& ext);

// JPEG bytes whose JFIF header declares `x` by `y` dots per `units` (1 inch, 2 cm).
std::string jpeg_with_density(const cv::Mat& img, int units, int x, int y);
// PNG bytes with a pHYs chunk of `x` by `y` pixels per metre.
std::string png_with_phys(const cv::Mat& img, unsigned x, unsigned y);
// A 1 x 1 GIF.
std::string tiny_gif();
// An 8-bit palette PNG of `width` x `height` using the colours of `palette` (B, G, R order, as
// OpenCV decodes them) in stripes; with `transparent`, colour 0 is fully transparent (tRNS).
std::string palette_png(int width, int height, const std::vector<cv::Vec3b>& palette,
                        bool transparent);
// JPEG bytes carrying an EXIF block and an ICC profile segment.
std::string jpeg_with_metadata(const cv::Mat& img);

// JPEG bytes of `img` whose EXIF block states when it was taken (DateTimeOriginal, as
// "YYYY:MM:DD HH:MM:SS").
std::string jpeg_taken_at(const cv::Mat& img, const std::string& date_time_original);

// Writes `bytes` to `dir`/`name` and returns the path as text.
std::string put(const std::filesystem::path& dir, const std::string& name,
                const std::string& bytes);

// Decodes a file with OpenCV (colour), for comparing pixels.
cv::Mat decode_file(const std::filesystem::path& p);

struct Picture {
    std::string anchor;  // openpyxl's anchor class
    std::string edit_as; // "oneCell" for a picture that moves but does not size with its cell
    int col = -1, row = -1, col_off = -1, row_off = -1;
    int to_col = -1, to_row = -1;
    long cx = -1, cy = -1; // drawn size in EMU
    std::string bytes;     // embedded file content
    std::string format;    // as Pillow names it: "jpeg", "png", "gif"
};

struct Readback {
    std::vector<std::string> sheets;
    std::map<std::string, std::string> cells; // "B2" -> text, non-empty cells only
    int max_row = 0;
    std::map<char, double> col_width; // 'A'..'D'; openpyxl's default when unset
    std::map<char, bool> col_custom;  // a <col> of its own with a custom width
    std::map<int, double> row_height; // rows 1..max_row+1; 0 for the default height
    std::map<int, bool> row_custom;
    std::vector<Picture> pictures; // in anchor order
};

// Reads `xlsx` with Debian's python3-openpyxl; fails the test if it cannot.
Readback read_workbook(const std::filesystem::path& xlsx);

// Every regular file below `dir`, relative path -> content.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir);
// The same with each content as its size and hash, short enough to print when files are large.
std::map<std::string, std::string> digests(const std::filesystem::path& dir);

// The ways one of the export's list files (the copies of an album folder, the record of a
// folder's sidecars) can be there and still not be readable whole, with a word of the reason
// the export gives.
struct UnreadableList {
    const char* kind;
    const char* reason;
};
extern const UnreadableList unreadable_lists[5];
// Turns the list at `path` (a file the export wrote) into `kind`; false when that cannot be made
// here (a file of mode 000 is readable to root). readable_again() gives the file back its mode,
// so that its bytes can be compared.
bool make_unreadable_list(const std::filesystem::path& path, const UnreadableList& kind);
void readable_again(const std::filesystem::path& path);

// A stream that collects the diagnostic lines.
std::vector<std::string> lines(const std::string& text);

} // namespace export_tests
