#include "imaging/exif.h"

#include <algorithm>

namespace imaging::exif {

bool Tiff::open(const unsigned char* p, size_t n, Tiff& out, uint32_t& first_ifd) {
    if (!p || n < 8 || !((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M')))
        return false;
    out = Tiff(p, n, p[0] == 'I');
    uint32_t magic = 0;
    return out.u16(2, magic) && magic == 42 && out.u32(4, first_ifd);
}

bool Tiff::u16(size_t at, uint32_t& v) const {
    if (at > n_ || n_ - at < 2)
        return false;
    v = little_ ? p_[at] | (p_[at + 1] << 8) : (p_[at] << 8) | p_[at + 1];
    return true;
}

bool Tiff::u32(size_t at, uint32_t& v) const {
    if (at > n_ || n_ - at < 4)
        return false;
    const uint32_t a = p_[at], b = p_[at + 1], c = p_[at + 2], d = p_[at + 3];
    v = little_ ? a | (b << 8) | (c << 16) | (d << 24) : (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

bool Tiff::single(const Entry& e, uint32_t& v) const {
    if (e.count != 1)
        return false;
    if (e.type == 3)
        return u16(e.at + size_t{8}, v);
    return e.type == 4 && u32(e.at + size_t{8}, v);
}

bool Tiff::text(const Entry& e, std::string& out) const {
    if (e.type != 2)
        return false;
    uint32_t at = e.at + 8; // up to four bytes are held in the entry itself
    if (e.count > 4 && !u32(e.at + size_t{8}, at))
        return false;
    if (at > n_ || n_ - at < e.count)
        return false;
    const auto* begin = reinterpret_cast<const char*>(p_ + at);
    out.assign(begin, std::find(begin, begin + e.count, '\0'));
    return true;
}

namespace {

// Whether the entries OpenCV's reader looks at lie within the structure; it stops the walk at
// the first that does not. A text: count at +4, offset at +8, their 32-bit sum within.
bool text_inside(const Tiff& t, const Tiff::Entry& e, size_t n) {
    uint32_t at = 0;
    return t.u32(e.at + size_t{8}, at) && at <= n && static_cast<uint32_t>(at + e.count) <= n;
}

// `count` unsigned rationals at the offset stored at +8.
bool rationals_inside(const Tiff& t, const Tiff::Entry& e, uint32_t count) {
    uint32_t at = 0, v = 0;
    if (!t.u32(e.at + size_t{8}, at))
        return false;
    for (uint32_t i = 0; i < count; ++i, at += 8)
        if (!t.u32(at, v) || !t.u32(static_cast<uint32_t>(at + 4), v))
            return false;
    return true;
}

} // namespace

int orientation(const unsigned char* tiff, size_t size) {
    if (!tiff || size == 0)
        return 0;
    // As OpenCV: any byte order but "II" is read big-endian.
    const Tiff t(tiff, size, size >= 2 && tiff[0] == 'I' && tiff[1] == 'I');
    uint32_t magic = 0, first = 0;
    if (!t.u16(2, magic) || magic != 0x002A || !t.u32(4, first))
        return 0;
    int found = 0; // the first orientation entry wins, as in a map keyed by tag
    bool have = false;
    t.directory(first, [&](const Tiff::Entry& e) {
        uint32_t v = 0;
        switch (e.tag) {
        case 0x010E: // image description, make, model, software, date, copyright
        case 0x010F:
        case 0x0110:
        case 0x0131:
        case 0x0132:
        case 0x8298:
            return text_inside(t, e, size);
        case 0x0112:
            if (!t.u16(e.at + size_t{8}, v))
                return false;
            if (!have)
                found = static_cast<int>(v);
            have = true;
            return true;
        case 0x011A: // x and y resolution
        case 0x011B:
            return rationals_inside(t, e, 1);
        case 0x0128: // resolution unit, YCbCr positioning
        case 0x0213:
            return t.u16(e.at + size_t{8}, v);
        case 0x013E: // white point
            return rationals_inside(t, e, 2);
        case 0x013F: // primary chromaticities
        case 0x0214: // reference black and white
            return rationals_inside(t, e, 6);
        case 0x0211: // YCbCr coefficients
            return rationals_inside(t, e, 3);
        default:
            return true;
        }
    });
    return found;
}

void apply(cv::Mat& img, int value) {
    switch (value) {
    case 2:
        cv::flip(img, img, 1);
        break;
    case 3:
        cv::flip(img, img, -1);
        break;
    case 4:
        cv::flip(img, img, 0);
        break;
    case 5:
        cv::transpose(img, img);
        break;
    case 6:
        cv::transpose(img, img);
        cv::flip(img, img, 1);
        break;
    case 7:
        cv::transpose(img, img);
        cv::flip(img, img, -1);
        break;
    case 8:
        cv::transpose(img, img);
        cv::flip(img, img, 0);
        break;
    default:
        break;
    }
}

} // namespace imaging::exif
