#include "imaging/exif.h"

#include <cstdint>
#include <vector>

namespace imaging::exif {

namespace {

// The reader keeps OpenCV's arithmetic: offsets are 32-bit and wrap, a read that would pass the
// end stops the walk, and a structure whose byte order is neither "II" nor "MM" is read
// big-endian.
class Reader {
  public:
    struct Stop {};

    Reader(const unsigned char* d, size_t n) : d_(d), n_(n) {
        little_ = n_ >= 2 && d_[0] == d_[1] && d_[0] == 'I';
    }

    uint16_t u16(size_t off) const {
        if (off + 1 >= n_)
            throw Stop{};
        return little_ ? static_cast<uint16_t>(d_[off] | (d_[off + 1] << 8))
                       : static_cast<uint16_t>((d_[off] << 8) | d_[off + 1]);
    }
    uint32_t u32(size_t off) const {
        if (off + 3 >= n_)
            throw Stop{};
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const uint32_t b = d_[off + static_cast<size_t>(little_ ? 3 - i : i)];
            v = (v << 8) | b;
        }
        return v;
    }
    // A text entry: count at +4, offset at +8, both checked against the end.
    void text(size_t entry) const {
        const uint32_t count = u32(entry + 4);
        const uint32_t at = u32(entry + 8);
        if (at > n_ || static_cast<uint32_t>(at + count) > n_)
            throw Stop{};
    }
    // `count` unsigned rationals at the offset stored at +8.
    void rationals(size_t entry, uint32_t count) const {
        uint32_t at = u32(entry + 8);
        for (uint32_t i = 0; i < count; ++i) {
            u32(at);
            u32(static_cast<uint32_t>(at + 4));
            at += 8;
        }
    }

  private:
    const unsigned char* d_;
    size_t n_;
    bool little_;
};

} // namespace

int orientation(const unsigned char* tiff, size_t size) {
    if (!tiff || size == 0)
        return 0;
    Reader r(tiff, size);
    int found = 0; // the first orientation entry wins, as in a map keyed by tag
    bool have = false;
    try {
        if (r.u16(2) != 0x002A)
            return 0;
        uint32_t offset = r.u32(4);
        const size_t entries = r.u16(offset);
        offset += 2;
        for (size_t e = 0; e < entries; ++e, offset += 12) {
            switch (r.u16(offset)) {
            case 0x010E: // image description, make, model, software, date, copyright
            case 0x010F:
            case 0x0110:
            case 0x0131:
            case 0x0132:
            case 0x8298:
                r.text(offset);
                break;
            case 0x0112:
                if (!have)
                    found = r.u16(offset + 8);
                else
                    r.u16(offset + 8);
                have = true;
                break;
            case 0x011A: // x and y resolution
            case 0x011B:
                r.rationals(offset, 1);
                break;
            case 0x0128: // resolution unit, YCbCr positioning
            case 0x0213:
                r.u16(offset + 8);
                break;
            case 0x013E: // white point
                r.rationals(offset, 2);
                break;
            case 0x013F: // primary chromaticities
                r.rationals(offset, 6);
                break;
            case 0x0211: // YCbCr coefficients
                r.rationals(offset, 3);
                break;
            case 0x0214: // reference black and white
                r.rationals(offset, 6);
                break;
            default:
                break;
            }
        }
    } catch (const Reader::Stop&) {
    }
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
