// The EXIF orientation of a photo, read and applied exactly as OpenCV's image codecs do, so
// that every picture made here has the orientation OpenCV's imread gives it.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace imaging::exif {

// A TIFF structure (an EXIF block after "Exif\0\0") read within its `size` bytes: a read that
// would pass the end gives nothing, and offsets are 32-bit and wrap, as in OpenCV's reader.
class Tiff {
  public:
    Tiff(const unsigned char* p, size_t n, bool little) : p_(p), n_(n), little_(little) {}

    // The byte order ("II" or "MM"), the magic 42 and the first directory's offset; false
    // for anything else.
    static bool open(const unsigned char* p, size_t n, Tiff& out, uint32_t& first_ifd);

    bool u16(size_t at, uint32_t& v) const;
    bool u32(size_t at, uint32_t& v) const;

    // One directory entry: its tag, type, count, and where the entry itself starts.
    struct Entry {
        uint32_t tag = 0;
        uint32_t type = 0;
        uint32_t count = 0;
        uint32_t at = 0;
    };
    // The value of an entry that holds one SHORT or LONG.
    bool single(const Entry& e, uint32_t& v) const;
    // The bytes of an ASCII entry (type 2), up to its first NUL; false when they lie outside.
    bool text(const Entry& e, std::string& out) const;

    // Calls `entry(e)` for each entry of the directory at `offset` while it returns true;
    // returns the offset of the next directory, 0 for none, on damage or when stopped.
    template <class F> uint32_t directory(uint32_t offset, F&& entry) const {
        uint32_t count = 0;
        if (!u16(offset, count))
            return 0;
        uint32_t at = offset + 2;
        for (uint32_t i = 0; i < count; ++i, at += 12) {
            Entry e;
            e.at = at;
            if (!u16(at, e.tag) || !u16(at + size_t{2}, e.type) || !u32(at + size_t{4}, e.count))
                return 0;
            if (!entry(static_cast<const Entry&>(e)))
                return 0;
        }
        uint32_t next = 0;
        return u32(at, next) ? next : 0;
    }

  private:
    const unsigned char* p_;
    size_t n_;
    bool little_;
};

// The orientation tag of a TIFF structure (the EXIF payload after "Exif\0\0"): its value as
// stored, or 0 when the structure has none. Reading stops at the first entry that points
// outside `size` bytes, keeping what came before it, as OpenCV's reader does.
int orientation(const unsigned char* tiff, size_t size);

// Turns or flips `img` in place as EXIF orientation `value` asks (1..8; anything else leaves
// it as it is).
void apply(cv::Mat& img, int value);

} // namespace imaging::exif
