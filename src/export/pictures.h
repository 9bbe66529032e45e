// What the export does with a photo's bytes: tell the formats a workbook can hold as they are,
// re-encode the others as PNG, turn upright or reduce the workbook's pictures, and make the
// JPEG album copy.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exporting::pictures {

enum class Kind { jpeg, png, gif, other };

// Bytes needed by sniff().
constexpr std::size_t head_size = 8;

// The format by content (magic bytes), whatever the file's name says.
Kind sniff(std::string_view head);

// `bytes` decoded and encoded as PNG, keeping alpha and 16-bit depth where PNG can hold them.
// Throws Error("cannot read photo", photo, ...) when the bytes are no image OpenCV can decode.
std::vector<unsigned char> to_png(const std::string& bytes, const std::string& photo);

// The picture a workbook embeds for a JPEG photo whose EXIF orientation turns or flips it
// (2..8), upright and without EXIF, since spreadsheet programs ignore the tag: the file turned
// losslessly where its size allows, else its pixels turned and encoded at quality 92. Nothing
// for any other photo, which is embedded as it is. Throws Error("cannot read photo", ...).
std::optional<std::vector<unsigned char>> upright_picture(const std::string& bytes,
                                                          const std::string& photo);

// The longest side of a small workbook picture, in pixels, and its JPEG quality.
constexpr int small_side = 320;
constexpr int small_quality = 85;

// The picture a workbook embeds for `bytes` when small pictures are asked for: upright, at
// most small_side pixels on its long side (reduced by area averaging, proportions kept), as a
// JPEG of small_quality without EXIF. Nothing for a JPEG that is upright as stored and no
// larger already, which is embedded as it is. Throws Error("cannot read photo", ...).
std::optional<std::vector<unsigned char>> small_picture(const std::string& bytes,
                                                        const std::string& photo);

// The pixels of `bytes` as a JPEG of quality 75: alpha dropped, palettes expanded, 16 bits
// reduced to 8, no EXIF or colour profile. Throws Error("cannot read photo", photo, ...).
std::vector<unsigned char> to_jpeg_copy(const std::string& bytes, const std::string& photo);

// The picture a raw file is shown from (its largest embedded preview, upright; the half-size
// decode without one) as a JPEG of quality 90, for the workbook. Throws
// Error("cannot read photo", photo, ...) with LibRaw's reason.
std::vector<unsigned char> raw_preview_jpeg(const std::string& bytes, const std::string& photo);

// When a JPEG photo was taken: its EXIF DateTimeOriginal ("YYYY:MM:DD HH:MM:SS", which holds
// no time zone) read as local time. Nothing for any other photo, or one without a valid time.
std::optional<std::time_t> capture_time(std::string_view bytes);

} // namespace exporting::pictures
