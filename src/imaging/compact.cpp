// Thumbnails out of view are kept as PNG with one fixed row filter (png::encode_fast), so a
// thumbnail scrolled back into view is pixel for pixel the one decoded; about 0.36 ms to make
// for 120 x 120. On photographic thumbnails it saves only a quarter of the raw 43,200 bytes;
// JPEG would save far more, but at this size a 4:2:0 JPEG loses visibly (28 dB even at
// quality 95). Content
// that cannot shrink (noise) is stored raw behind a small header instead, so a copy is never
// larger than the pixels plus 12 bytes. A thumbnail made from a photo's embedded preview keeps
// the preview's own JPEG instead (a few KiB) and renders it again when expanded, and so does a
// raw file's thumbnail with a small JPEG preview; other raw thumbnails are kept raw, since their
// import reads no more than the preview and a PNG would be most of its work.
#include "imaging/decode.h"
#include "imaging/exif_preview.h"
#include "imaging/le32.h"
#include "imaging/png.h"
#include "imaging/thumbnail_pool.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace imaging {

namespace {

const unsigned char raw_magic[4] = {'R', 'A', 'W', '3'};
// Then side, orientation, the area's x, y, width and height (32-bit little-endian), the JPEG.
const unsigned char preview_magic[4] = {'P', 'R', 'V', '1'};
constexpr size_t preview_header = 4 + 6 * 4;
// Then side, the DCT reduction and orientation (32-bit little-endian), the raw's JPEG preview.
const unsigned char raw_preview_magic[4] = {'R', 'P', 'V', '1'};
constexpr size_t raw_preview_header = 4 + 3 * 4;
constexpr size_t raw_header = 12; // magic, then width and height as 32-bit little-endian

std::vector<unsigned char> raw_copy(const cv::Mat& thumb) {
    const size_t row = static_cast<size_t>(thumb.cols) * 3;
    std::vector<unsigned char> out(raw_header + row * static_cast<size_t>(thumb.rows));
    std::memcpy(out.data(), raw_magic, 4);
    put_u32(out.data() + 4, static_cast<uint32_t>(thumb.cols));
    put_u32(out.data() + 8, static_cast<uint32_t>(thumb.rows));
    for (int y = 0; y < thumb.rows; ++y)
        std::memcpy(out.data() + raw_header + row * static_cast<size_t>(y), thumb.ptr(y), row);
    return out;
}

} // namespace

std::vector<unsigned char> compact(const cv::Mat& thumb) {
    if (thumb.empty() || thumb.type() != CV_8UC3)
        throw std::invalid_argument("compact needs a non-empty 8-bit three-channel picture");
    std::vector<unsigned char> out = png::encode_fast(thumb);
    if (out.size() >= raw_header + thumb.total() * 3)
        return raw_copy(thumb);
    out.shrink_to_fit(); // thousands of these stay alive; do not keep the encoder's slack
    return out;
}

std::vector<unsigned char> compact_preview(const EmbeddedPreview& preview, cv::Rect area,
                                           int side) {
    std::vector<unsigned char> out(preview_header + preview.jpeg.size());
    std::memcpy(out.data(), preview_magic, 4);
    const int fields[6] = {side, preview.orientation, area.x, area.y, area.width, area.height};
    for (int i = 0; i < 6; ++i)
        put_u32(out.data() + 4 + 4 * i, static_cast<uint32_t>(fields[i]));
    std::memcpy(out.data() + preview_header, preview.jpeg.data(), preview.jpeg.size());
    return out;
}

bool compact_of_side(const std::vector<unsigned char>& data, int side) {
    const auto side_is = [&](const unsigned char* w, const unsigned char* h, bool big_endian) {
        const auto get = [&](const unsigned char* p) {
            return big_endian
                       ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                       : get_u32(p);
        };
        return get(w) == static_cast<uint32_t>(side) && get(h) == static_cast<uint32_t>(side);
    };
    if (data.size() > raw_preview_header &&
        std::equal(raw_preview_magic, raw_preview_magic + 4, data.begin()))
        return get_u32(data.data() + 4) == static_cast<uint32_t>(side);
    if (data.size() >= raw_header && std::equal(raw_magic, raw_magic + 4, data.begin()))
        return data.size() == raw_header + size_t(side) * size_t(side) * 3 &&
               side_is(data.data() + 4, data.data() + 8, false);
    // A PNG: the signature, then IHDR's length, type, width and height (big-endian).
    return data.size() > 24 && png::signed_png(data.data(), data.size()) &&
           std::memcmp(data.data() + 12, "IHDR", 4) == 0 &&
           side_is(data.data() + 16, data.data() + 20, true);
}

size_t kept_raw_preview_bytes(int side) {
    return raw_header + size_t(std::max(side, 0)) * size_t(std::max(side, 0)) * 3;
}

std::vector<unsigned char> compact_raw(const RawThumbnail& thumb, int side) {
    if (thumb.jpeg.empty())
        return raw_copy(thumb.thumbnail);
    std::vector<unsigned char> out(raw_preview_header + thumb.jpeg.size());
    std::memcpy(out.data(), raw_preview_magic, 4);
    const int fields[3] = {side, thumb.reduction, thumb.orientation};
    for (int i = 0; i < 3; ++i)
        put_u32(out.data() + 4 + 4 * i, static_cast<uint32_t>(fields[i]));
    std::memcpy(out.data() + raw_preview_header, thumb.jpeg.data(), thumb.jpeg.size());
    return out;
}

cv::Mat expand(const std::vector<unsigned char>& data) {
    if (data.size() > raw_preview_header &&
        std::equal(raw_preview_magic, raw_preview_magic + 4, data.begin())) {
        const uint32_t side = get_u32(data.data() + 4), reduction = get_u32(data.data() + 8),
                       orientation = get_u32(data.data() + 12);
        if (side < 1 || side > INT_MAX || reduction < 1 || reduction > 8 || orientation > 8)
            throw Error("cannot expand a compact thumbnail: damaged data");
        const std::vector<unsigned char> jpeg(data.begin() + raw_preview_header, data.end());
        try {
            return raw_preview_thumbnail(jpeg, int(reduction), int(orientation), int(side));
        } catch (const std::exception& e) {
            throw Error(std::string("cannot expand a compact thumbnail: ") + e.what());
        }
    }
    if (data.size() > preview_header &&
        std::equal(preview_magic, preview_magic + 4, data.begin())) {
        int f[6];
        for (int i = 0; i < 6; ++i) {
            const uint32_t v = get_u32(data.data() + 4 + 4 * i);
            if (v > INT_MAX)
                throw Error("cannot expand a compact thumbnail: damaged data");
            f[i] = static_cast<int>(v);
        }
        const std::vector<unsigned char> jpeg(data.begin() + preview_header, data.end());
        try {
            return render_preview(jpeg, cv::Rect(f[2], f[3], f[4], f[5]), f[1], f[0]);
        } catch (const std::exception& e) {
            throw Error(std::string("cannot expand a compact thumbnail: ") + e.what());
        }
    }
    if (data.size() >= raw_header && std::equal(raw_magic, raw_magic + 4, data.begin())) {
        const uint32_t w = get_u32(data.data() + 4);
        const uint32_t h = get_u32(data.data() + 8);
        if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX ||
            data.size() != raw_header + size_t{w} * h * 3)
            throw Error("cannot expand a compact thumbnail: damaged data");
        cv::Mat out(static_cast<int>(h), static_cast<int>(w), CV_8UC3);
        std::memcpy(out.data, data.data() + raw_header, data.size() - raw_header);
        return out;
    }
    if (!png::signed_png(data.data(), data.size()))
        throw Error("not a compact thumbnail");
    try {
        png::Decoder png(data.data(), data.size());
        cv::Mat out;
        png.read(out);
        return out;
    } catch (const Error& e) {
        throw Error(std::string("cannot expand a compact thumbnail: ") + e.what());
    }
}

} // namespace imaging
