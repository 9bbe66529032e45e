#include "imaging/exif_preview.h"
#include "base/tuning.h"

#include "base/file.h"
#include "imaging/decode.h"
#include "imaging/exif.h"
#include "imaging/jpeg.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imaging {

namespace {

// The EXIF block is one APP1 segment (at most 64 KiB) and cameras put it first, so the frame
// header is almost always within the first 64 KiB; the limit only bounds what odd files cost.
constexpr size_t kFirstRead = tuning::exif_first_read;
constexpr size_t kMostHead = tuning::exif_most_head;
// How far from the end an end-of-image marker is looked for (trailers after it are short).
constexpr size_t kTailRead = tuning::exif_tail_read;
// A preview shows the same picture when its aspect ratio is within this of the photo's.
constexpr double kAspectTolerance = 0.02;

struct ExifFields {
    int orientation = 1;
    const unsigned char* preview = nullptr;
    size_t preview_size = 0;
};

ExifFields read_exif(const unsigned char* p, size_t n) {
    ExifFields out;
    exif::Tiff tiff(p, n, true);
    uint32_t ifd0 = 0;
    if (!exif::Tiff::open(p, n, tiff, ifd0) || ifd0 == 0)
        return out;
    // The orientation as the full decode reads it, so that the preview turns the same way.
    out.orientation = exif::orientation(p, n);
    uint32_t ifd1 = tiff.directory(ifd0, [](const exif::Tiff::Entry&) { return true; });
    if (ifd1 == 0 || ifd1 == ifd0)
        return out;
    uint32_t offset = 0, length = 0;
    tiff.directory(ifd1, [&](const exif::Tiff::Entry& e) {
        uint32_t v = 0;
        if (e.tag == 0x0201 && tiff.single(e, v))
            offset = v;
        else if (e.tag == 0x0202 && tiff.single(e, v))
            length = v;
        return true;
    });
    // The preview lies inside the EXIF block; anything reaching beyond it is damage.
    if (length < 4 || offset > n || length > n - offset)
        return out;
    const unsigned char* jpeg = p + offset;
    if (jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return out;
    out.preview = jpeg;
    out.preview_size = length;
    return out;
}

// Appends up to `n` bytes read at `offset`; false when the file gave fewer.
bool read_at(base::File& f, size_t offset, size_t n, std::vector<unsigned char>& out) {
    if (::lseek(f.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
        return false;
    const size_t start = out.size();
    out.resize(start + n);
    const size_t got = f.read_up_to(out.data() + start, n, "read");
    out.resize(start + got);
    return got == n;
}

bool aspect_matches(int w, int h, int photo_w, int photo_h) {
    if (w < 1 || h < 1)
        return false;
    const double ratio = (static_cast<double>(w) / h) / (static_cast<double>(photo_w) / photo_h);
    return std::abs(ratio - 1.0) <= kAspectTolerance;
}

} // namespace

std::optional<EmbeddedPreview> parse_embedded_preview(const unsigned char* b, size_t n,
                                                      size_t file_size, size_t& more) {
    more = 0;
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return std::nullopt;
    ExifFields exif;
    bool have_exif = false;
    size_t pos = 2;
    for (;;) {
        // The head ended before the frame header: more bytes settle it, if the file has them.
        auto need = [&](size_t end) -> std::optional<EmbeddedPreview> {
            if (end > n && n < file_size)
                more = std::min(end, file_size);
            return std::nullopt;
        };
        if (pos >= n)
            return need(pos + 1);
        if (b[pos] != 0xFF)
            return std::nullopt; // segments follow each other directly in a camera's file
        const jpeg::Marker marker = jpeg::read_marker(b, n, pos);
        const unsigned m = marker.code;
        if (marker.kind == jpeg::Marker::cut && m != 0xDA)
            return need(marker.next);
        if (m == 0x00 || m == 0xD8 || m == 0xD9 || m == 0xDA)
            return std::nullopt; // no frame header before the image data
        if (marker.kind == jpeg::Marker::standalone) {
            pos = marker.next;
            continue;
        }
        const size_t len = marker.length;
        if (len < 2)
            return std::nullopt;
        const size_t body = marker.body, end = marker.next;
        if (end > n) {
            // A segment the head holds only in part: read on, unless only the file's end does.
            if (end > file_size)
                return std::nullopt;
            return need(end);
        }
        if (m == 0xE1 && !have_exif && len >= 8 && std::equal(b + body, b + body + 6, "Exif\0")) {
            have_exif = true;
            exif = read_exif(b + body + 6, end - body - 6);
            if (!exif.preview)
                return std::nullopt; // the rest of the head cannot give a preview any more
        }
        if (jpeg::is_frame_marker(m)) {
            if (!exif.preview || len < 8)
                return std::nullopt;
            const int height = (b[body + 1] << 8) | b[body + 2];
            const int width = (b[body + 3] << 8) | b[body + 4];
            if (width < 1 || height < 1)
                return std::nullopt;
            EmbeddedPreview out;
            out.jpeg.assign(exif.preview, exif.preview + exif.preview_size);
            out.orientation = exif.orientation;
            out.width = width;
            out.height = height;
            out.header_end = end;
            return out;
        }
        pos = end;
    }
}

std::optional<EmbeddedPreview> read_embedded_preview(const std::string& path) {
    try {
        auto [f, st] = base::open_regular(path, "open");
        if (st.st_size < 4)
            return std::nullopt;
        const size_t size = static_cast<size_t>(st.st_size);
        std::vector<unsigned char> head;
        size_t want = std::min(size, kFirstRead);
        std::optional<EmbeddedPreview> preview;
        for (;;) {
            if (!read_at(f, head.size(), want - head.size(), head))
                return std::nullopt;
            size_t more = 0;
            preview = parse_embedded_preview(head.data(), head.size(), size, more);
            if (preview || more == 0 || more > kMostHead)
                break;
            want = std::min({size, std::max(more, kMostHead), std::max(more, head.size() * 2)});
        }
        if (!preview)
            return std::nullopt;
        // The photo itself must end as a whole JPEG does; past the frame header, so that the
        // preview's own end-of-image marker does not count.
        const size_t tail_from =
            std::max(preview->header_end, size > kTailRead ? size - kTailRead : 0);
        std::vector<unsigned char> tail;
        if (tail_from >= size || !read_at(f, tail_from, size - tail_from, tail))
            return std::nullopt;
        if (jpeg::has_end_of_image(tail.data(), tail.size(), 0))
            return preview;
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt; // the full decode reads the file again and says why it cannot
    }
}

cv::Rect without_bands(const cv::Mat& img) {
    // Black as a JPEG stores it: near zero, with ringing and colour bleeding next to the
    // picture (the band row beside it can reach a mean of 15 and peaks of 50).
    auto dark = [&](int x0, int y0, int w, int h) {
        const cv::Mat part = img(cv::Rect(x0, y0, w, h));
        double lo = 0, hi = 0;
        cv::minMaxLoc(part.reshape(1), &lo, &hi);
        const cv::Scalar m = cv::mean(part);
        return hi <= 80 && (m[0] + m[1] + m[2]) / 3 <= 20;
    };
    int top = 0, bottom = img.rows, left = 0, right = img.cols;
    while (top < bottom && dark(0, top, img.cols, 1))
        ++top;
    while (bottom > top && dark(0, bottom - 1, img.cols, 1))
        --bottom;
    if (top == bottom)
        return {0, 0, img.cols, img.rows}; // all black: nothing to tell bands from picture
    while (left < right && dark(left, top, 1, bottom - top))
        ++left;
    while (right > left && dark(right - 1, top, 1, bottom - top))
        --right;
    return {left, top, right - left, bottom - top};
}

std::optional<cv::Rect> preview_area(const EmbeddedPreview& preview) {
    if (preview.width < 1 || preview.height < 1)
        return std::nullopt;
    cv::Mat img;
    try {
        img = decode_stored(preview.jpeg, "embedded preview");
    } catch (const Error&) {
        return std::nullopt;
    }
    if (aspect_matches(img.cols, img.rows, preview.width, preview.height))
        return cv::Rect(0, 0, img.cols, img.rows);
    const cv::Rect inner = without_bands(img);
    if (aspect_matches(inner.width, inner.height, preview.width, preview.height))
        return inner;
    return std::nullopt;
}

cv::Mat render_preview(const std::vector<unsigned char>& jpeg, cv::Rect area, int orientation,
                       int side) {
    if (side < 1)
        throw std::invalid_argument("thumbnail side must be at least 1, got " +
                                    std::to_string(side));
    const cv::Mat img = decode_stored(jpeg, "embedded preview");
    if (area.width < 1 || area.height < 1 || (area & cv::Rect(0, 0, img.cols, img.rows)) != area)
        throw Error("embedded preview: the area lies outside the picture");
    cv::Mat turned = img(area).clone();
    exif::apply(turned, orientation);
    cv::Mat out;
    cv::resize(turned, out, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    return out;
}

std::optional<cv::Mat> preview_thumbnail(const EmbeddedPreview& preview, int side) {
    auto area = preview_area(preview);
    if (!area)
        return std::nullopt;
    return render_preview(preview.jpeg, *area, preview.orientation, side);
}

} // namespace imaging
