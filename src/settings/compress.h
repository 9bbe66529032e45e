// The compressed forms of the JSON file codec, in byte layouts that other gzip, bzip2, xz and
// zlib tools read and write.
#pragma once

#include <string>
#include <string_view>

namespace settings {

enum class Packing {
    bzip2, // level 9 (900 k blocks)
    gzip,  // one member, deflate level 9, header time = now, no file name
    xz,    // .xz container, preset 6, CRC-64; reading also takes the older .lzma format
    zlib,  // zlib stream, deflate level 6
};

// The packing for file name `f` by its suffix: ".bin" bzip2, ".dat" gzip, ".lib" xz, else zlib.
Packing packing_for(const std::string& f);

// Throw settings::Error carrying the library's own reason (without a file name).
std::string pack(Packing p, std::string_view data);
std::string unpack(Packing p, std::string_view data);

} // namespace settings
