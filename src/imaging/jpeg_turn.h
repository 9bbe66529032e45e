// Turning a JPEG upright without decoding it: its DCT coefficient blocks are moved, transposed
// and sign-flipped, so no pixel changes, as a lossless JPEG transform does.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace imaging::jpeg {

// `data` turned as EXIF orientation `orientation` (2..8) asks, without EXIF (so without an
// orientation tag), its ICC colour profile and JFIF density kept. Nothing for an orientation
// that needs no turn, or when the turn would move a right or bottom edge of partial blocks to
// the other side (a side that is mirrored is not a whole number of the file's block groups,
// 8 or 16 pixels): such a picture cannot be turned without losing or changing pixels. Throws
// Error with libjpeg's message for data that is not a readable JPEG, and the decode budget's
// Error for coefficients beyond it.
std::optional<std::vector<unsigned char>> turned_upright(const unsigned char* data, size_t size,
                                                         int orientation);

} // namespace imaging::jpeg
