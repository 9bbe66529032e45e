// What the export does with a photo's bytes: tell the formats a workbook can hold as they are,
// re-encode the others as PNG, and make the JPEG album copy.
#pragma once

#include <cstddef>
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

// The pixels of `bytes` as a JPEG of quality 75: alpha dropped, palettes expanded, 16 bits
// reduced to 8, no EXIF or colour profile. Throws Error("cannot read photo", photo, ...).
std::vector<unsigned char> to_jpeg_copy(const std::string& bytes, const std::string& photo);

} // namespace exporting::pictures
