// The small preview that cameras embed in a JPEG's EXIF block (APP1, second image directory),
// read from the head of the file only, and turned into a strip thumbnail when it shows the same
// picture as the photo itself.
//
// The preview is a first answer: the import shows it at once and replaces it with the exact
// thumbnail later. Everything here treats the file as hostile: every offset is checked against
// the bytes actually read, and nothing is read past the end of the file.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace imaging {

struct EmbeddedPreview {
    std::vector<unsigned char> jpeg; // the preview's own JPEG stream, SOI first
    int orientation = 0;             // the photo's EXIF orientation tag as stored, 0 if absent
    int width = 0;                   // the photo's frame size as stored, before orientation
    int height = 0;
    size_t header_end = 0; // offset in the file just past the photo's frame header
};

// What the head of a JPEG says about its preview. `file_size` is the size of the whole file
// the head was read from. Returns the preview when the EXIF block names one that lies wholly
// inside the block and the photo's frame header follows; nothing for anything else (no EXIF,
// no preview, offsets out of bounds, a head cut short), and `more` is then set to the number
// of head bytes that would settle the question if the head was simply too short, else 0.
std::optional<EmbeddedPreview> parse_embedded_preview(const unsigned char* head, size_t n,
                                                      size_t file_size, size_t& more);

// Reads the head of the JPEG at `path` (a bounded number of bytes, never the whole file) and
// the last few KiB to see that the photo ends with an end-of-image marker, so that a truncated
// photo never gets a preview where the full decode would reject it. Nothing when the file has
// no usable preview or cannot be read (the caller's full decode then reports why).
std::optional<EmbeddedPreview> read_embedded_preview(const std::string& path);

// The rows and columns of `img` left once uniform black bands at its edges are cut away (as
// cameras add them to fit a 160 x 120 preview); the whole picture when it has none.
cv::Rect without_bands(const cv::Mat& img);

// The part of the decoded preview that shows the photo: the whole preview, or the preview
// without its bands. Nothing when the preview does not decode or when its aspect ratio (with or
// without the bands) differs from the photo's by more than 2 %, since it then shows another crop
// of the picture.
std::optional<cv::Rect> preview_area(const EmbeddedPreview& preview);

// `area` of the decoded preview as a `side` x `side` thumbnail: orientation applied, then shrunk
// like the exact thumbnail. Throws Error when the preview does not decode or `area` lies
// outside it.
cv::Mat render_preview(const std::vector<unsigned char>& jpeg, cv::Rect area, int orientation,
                       int side);

// preview_area, then render_preview; nothing where preview_area gives nothing.
std::optional<cv::Mat> preview_thumbnail(const EmbeddedPreview& preview, int side);

} // namespace imaging
