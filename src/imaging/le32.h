// 32-bit little-endian fields of the in-memory forms of thumbnails.
#pragma once

#include <cstdint>

namespace imaging {

inline void put_u32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline uint32_t get_u32(const unsigned char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t{p[i]} << (8 * i);
    return v;
}

} // namespace imaging
