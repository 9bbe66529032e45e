// Reading photo files and decoding them for the viewer and the thumbnail strips.
//
// Files are read whole into memory and decoded from there: JPEG with libjpeg, PNG with libpng,
// anything else with OpenCV's codecs, loaded on first use (see opencv_codecs.h). Every picture
// returned is 8-bit, three channels, in blue-green-red order, with the EXIF orientation applied
// as OpenCV's imread applies it.
//
// Camera raw files (by name, base::raw_photo_name) are shown from their largest embedded
// preview (see raw.h): the full picture of a raw file is that preview, or its half-size decode
// where the preview is small or missing.
#pragma once

#include "base/error.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace imaging {

// A file that could not be listed, read or decoded. what() reads "<file>: <action>: <reason>",
// leaving out what is empty: a failure found in bytes alone carries only the reason, and the
// caller that knows the file names it.
class Error : public base::Error {
  public:
    explicit Error(const std::string& reason) : Error("", reason) {}
    Error(const std::string& file, const std::string& reason) : Error("", file, reason) {}
    Error(const std::string& action, const std::string& file, const std::string& reason)
        : base::Error(Form::file_first, action, file, reason) {}
    // A failed file operation in the decoding's form.
    explicit Error(const base::Error& e) : Error(e.action(), e.file(), e.reason()) {}
};

// The whole content of the regular file at `path`. Throws Error for a folder, a missing or
// unreadable file, or anything that is not a regular file (a FIFO would block the reader).
std::vector<unsigned char> read_bytes(const std::string& path);

// As read_bytes, into `out`, whose capacity is reused (callers that read many large files keep
// one buffer instead of faulting in fresh pages each time).
void read_bytes_into(const std::string& path, std::vector<unsigned char>& out);

// The photo at full resolution, as the viewer shows it. The returned Mat owns its pixels.
// Throws Error for a zero-byte file, content that is not an image, a truncated JPEG, or
// dimensions beyond 2^30 pixels or 2^20 a side (the limits of OpenCV's codecs).
cv::Mat decode_full(const std::string& path);

// The picture in `size` bytes at `data`, as decode_full makes it from a file. Throws Error with
// the reason alone (no file name).
cv::Mat decode_picture(const unsigned char* data, size_t size);

// A PNG (not interlaced) whose full decode would hold more than this is reduced while it is
// read, one row at a time, wherever a reduced picture is all that is needed (thumbnails, the
// viewer), and copied to JPEG row by row, so memory does not grow with its size.
inline constexpr size_t kStreamedDecodeBytes = size_t{64} << 20;

// The picture in `size` bytes as a JPEG of `quality`: what jpeg::encode(decode_picture(...))
// gives, made row by row for a large PNG (see kStreamedDecodeBytes) without EXIF orientation.
// Throws Error with the reason alone.
std::vector<unsigned char> jpeg_copy(const unsigned char* data, size_t size, int quality);

// The memory one thread's JPEG copies use again, copy after copy: the decoded picture (a fresh
// 24-megapixel one costs a page fault per 4 KiB, and its unmapping) and the encoder's output.
// It holds the last of each until it is destroyed.
class CopyBuffers {
  public:
    CopyBuffers();
    ~CopyBuffers();
    CopyBuffers(const CopyBuffers&) = delete;
    CopyBuffers& operator=(const CopyBuffers&) = delete;

  private:
    friend std::vector<unsigned char> jpeg_copy(const unsigned char*, size_t, int, CopyBuffers&);
    struct State;
    std::unique_ptr<State> s_;
};

// As jpeg_copy, in `buffers`' memory: the same bytes.
std::vector<unsigned char> jpeg_copy(const unsigned char* data, size_t size, int quality,
                                     CopyBuffers& buffers);

// Full decode that reuses memory: `bytes` keeps the file content between calls, and `dst` is
// released and decoded into through reusing_allocator(), so when `dst` was the only holder of
// a picture of the same size its pages are used again. A picture still shared with another Mat
// is never written over. On failure `dst` is left empty and Error is thrown, as by decode_full.
void decode_full_into(const std::string& path, cv::Mat& dst, std::vector<unsigned char>& bytes);

// An allocator for large pictures that keeps the last buffer of 1 MiB or more freed through it
// and hands it out again for a picture of exactly that byte size (fresh memory costs a page
// fault per 4 KiB: about 30 ms for a 24-megapixel decode). Set it as a Mat's `allocator` before
// the Mat is created. It lives as long as the process and may be used from any thread.
cv::MatAllocator* reusing_allocator();

// A picture held in memory (such as a preview embedded in a photo), decoded as stored: its own
// EXIF orientation, if any, is not applied. `name` labels the errors, thrown as by decode_full.
cv::Mat decode_stored(const std::vector<unsigned char>& bytes, const std::string& name);

// A `side` x `side` thumbnail (stretched, not cropped). JPEGs are decoded at the largest DCT
// reduction (1/2, 1/4, 1/8) that keeps both sides at least `side`, then shrunk with INTER_AREA;
// other formats are decoded in full. Throws Error like decode_full, and std::invalid_argument
// for side < 1.
cv::Mat decode_thumbnail(const std::string& path, int side);

// As decode_thumbnail, keeping the file content in `bytes` between calls. With `decoded`, that
// also receives the picture the thumbnail was shrunk from (a JPEG at its DCT reduction, a raw
// file's preview, a photo decoded in full), or an empty Mat where that picture was no larger
// than the thumbnail (a large PNG is reduced to it while it is read).
cv::Mat decode_thumbnail(const std::string& path, int side, std::vector<unsigned char>& bytes,
                         cv::Mat* decoded = nullptr);

// A raw file's thumbnail, as decode_thumbnail makes it, with the JPEG preview it was made from
// when that preview takes at most `keep_jpeg` bytes (else `jpeg` is empty); how it was made of
// the preview is in `reduction` and `orientation`, for raw_preview_thumbnail.
struct RawThumbnail {
    cv::Mat thumbnail;
    std::vector<unsigned char> jpeg;
    int reduction = 1;
    int orientation = 1;
};
RawThumbnail decode_raw_thumbnail(const std::string& path, int side, std::size_t keep_jpeg,
                                  cv::Mat* decoded = nullptr);

// The thumbnail decode_raw_thumbnail made of its kept JPEG preview, pixel for pixel again.
// Throws Error when the preview does not decode.
cv::Mat raw_preview_thumbnail(const std::vector<unsigned char>& jpeg, int reduction,
                              int orientation, int side);

// A photo decoded for showing it fitted to a canvas.
struct FitDecode {
    // The photo fitted to the canvas (imaging::fit); empty when a fitted side would be 0 pixels.
    // Unless `approximate`, pixel for pixel what cv::resize with INTER_LINEAR makes of the full
    // decode.
    cv::Mat fitted;
    // The full picture (B,G,R, EXIF orientation applied) when it was decoded whole on the way;
    // empty when only `fitted` was made (an approximate one).
    cv::Mat picture;
    int full_width = 0;  // of the full decode, orientation applied
    int full_height = 0; //
    // `picture` is smaller than the full picture and is all a viewer gets: the full decode
    // would not fit the memory budget (a large PNG reduced while it was read). `fitted` is
    // made from it.
    bool kept_reduced = false;
    // `fitted` is a JPEG decoded at the largest DCT reduction that still covers it, shrunk with
    // INTER_AREA: a first picture, a few times quicker than the full decode and close to an
    // area resize of it; the exact one needs the full decode.
    bool approximate = false;
    // A raw file shown from an embedded preview too small for the viewer: decode_full gives a
    // finer picture (a half-size decode of the raw data), which takes long enough to be made
    // on a worker.
    bool finer_follows = false;
    // A raw file's photo size (upright) when `picture` is its smaller embedded preview; else 0.
    int photo_width = 0;
    int photo_height = 0;
};

// The photo at `path` decoded for a W x H canvas: a JPEG larger than twice the fitted picture
// is decoded reduced for an approximate first picture, anything else decoded in full and
// resized. Throws Error like decode_full.
FitDecode decode_for_fit(const std::string& path, int W, int H, std::vector<unsigned char>& bytes);

// What the JPEG headers say, read from the markers before the first scan.
struct JpegInfo {
    int width = 0;         // as stored, before any EXIF rotation
    int height = 0;        // 0 when the frame defers it to a DNL marker
    bool complete = false; // an end-of-image marker follows the first scan
};

// The frame size of JPEG content, or nothing when `bytes` is not JPEG or has no frame header
// before its first scan.
std::optional<JpegInfo> jpeg_info(const std::vector<unsigned char>& bytes);
std::optional<JpegInfo> jpeg_info(const unsigned char* data, size_t size);

// Why file content cannot be a whole photo, judged without decoding it: empty, a JPEG without
// a frame header or without its end-of-image marker, a PNG without its IEND chunk. Nothing when no
// such damage is seen. Every decode here refuses what this names; whoever uses a photo's bytes
// without decoding them (the export embeds them as they are) checks them with it.
std::optional<std::string> check_whole(std::span<const unsigned char> bytes);

// The DCT reduction (1, 2, 4 or 8) for a width x height JPEG that must still give at least
// min_width x min_height: the largest whose reduced sides, rounded up as libjpeg does, stay at
// least those.
int dct_reduction(int width, int height, int min_width, int min_height);

// The reduction decode_thumbnail uses: dct_reduction with both minimums `side`. The rule is
// symmetric in width and height, so an EXIF quarter turn does not change it.
int thumbnail_reduction(int width, int height, int side);

} // namespace imaging
