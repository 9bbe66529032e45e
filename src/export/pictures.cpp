#include "export/pictures.h"

#include "export/error.h"

#include "imaging/decode.h"
#include "imaging/exif.h"
#include "imaging/jpeg.h"
#include "imaging/jpeg_turn.h"
#include "imaging/opencv_codecs.h"
#include "imaging/raw.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace exporting::pictures {

namespace {

constexpr std::string_view png_magic{"\x89PNG\r\n\x1a\n", 8};

const unsigned char* data_of(const std::string& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// The export's wording for pixels that cannot be decoded, with the decoder's own reason.
Error unreadable(const std::string& photo, const imaging::Error& e) {
    std::string reason = e.what();
    const std::string lead = "not a readable image (";
    if (reason.rfind(lead, 0) == 0 && reason.back() == ')')
        reason = reason.substr(lead.size(), reason.size() - lead.size() - 1);
    return Error(cannot_read_photo, photo, "not an image that can be decoded (" + reason + ")");
}

// Quality of a picture turned upright by decoding and encoding it: near enough to the photo
// that nobody sees the difference in a workbook.
constexpr int upright_quality = 92;

// A width x height picture brought to at most small_side on its long side, proportions kept
// (sides truncated, at least 1).
cv::Size small_size(int width, int height) {
    const int longest = std::max(width, height);
    if (longest <= small_side)
        return {width, height};
    const double scale = static_cast<double>(small_side) / longest;
    return {std::max(1, static_cast<int>(width * scale)),
            std::max(1, static_cast<int>(height * scale))};
}

void shrink(cv::Mat& img, cv::Size to) {
    if (img.size() == to)
        return;
    cv::Mat out;
    cv::resize(img, out, to, 0, 0, cv::INTER_AREA);
    img = out;
}

} // namespace

Kind sniff(std::string_view head) {
    if (head.size() >= 3 && head.substr(0, 3) == std::string_view("\xff\xd8\xff", 3))
        return Kind::jpeg;
    if (head.size() >= 8 && head.substr(0, 8) == png_magic)
        return Kind::png;
    if (head.size() >= 6 && (head.substr(0, 6) == "GIF87a" || head.substr(0, 6) == "GIF89a"))
        return Kind::gif;
    return Kind::other;
}

std::vector<unsigned char> to_png(const std::string& bytes, const std::string& photo) {
    // Only formats a workbook cannot hold come here: rare enough for OpenCV's own codecs.
    namespace cvc = imaging::opencv_codecs;
    cv::Mat img;
    try {
        img = cvc::decode(data_of(bytes), bytes.size(), cvc::Mode::unchanged);
        bool png_can_hold = (img.depth() == CV_8U || img.depth() == CV_16U) &&
                            (img.channels() == 1 || img.channels() == 3 || img.channels() == 4);
        if (!png_can_hold) // e.g. floating-point TIFF: fall back to plain 8-bit colour
            img = cvc::decode(data_of(bytes), bytes.size(), cvc::Mode::colour);
    } catch (const imaging::Error& e) {
        throw unreadable(photo, e);
    }
    try {
        return cvc::encode(".png", img);
    } catch (const imaging::Error& e) {
        throw Error("cannot convert photo", photo, e.what());
    }
}

std::optional<std::vector<unsigned char>> upright_picture(const std::string& bytes,
                                                          const std::string& photo) {
    if (sniff(bytes) != Kind::jpeg)
        return std::nullopt;
    try {
        const int orientation = imaging::jpeg::orientation(data_of(bytes), bytes.size());
        if (orientation < 2 || orientation > 8)
            return std::nullopt;
        if (auto turned = imaging::jpeg::turned_upright(data_of(bytes), bytes.size(), orientation))
            return turned;
        return imaging::jpeg::encode(imaging::decode_picture(data_of(bytes), bytes.size()),
                                     upright_quality);
    } catch (const imaging::Error& e) {
        throw unreadable(photo, e);
    }
}

std::optional<std::vector<unsigned char>> small_picture(const std::string& bytes,
                                                        const std::string& photo) {
    try {
        cv::Mat img;
        int orientation = 0;
        if (sniff(bytes) == Kind::jpeg) {
            const auto h = imaging::jpeg::header(data_of(bytes), bytes.size());
            if (std::max(h.width, h.height) <= small_side && h.orientation < 2)
                return std::nullopt;
            const cv::Size wanted = small_size(h.width, h.height);
            // The largest DCT reduction that leaves both sides at least what is wanted.
            int reduction = 1;
            for (int r : {8, 4, 2})
                if ((h.width + r - 1) / r >= wanted.width &&
                    (h.height + r - 1) / r >= wanted.height) {
                    reduction = r;
                    break;
                }
            orientation = imaging::jpeg::decode(data_of(bytes), bytes.size(), reduction, img);
            shrink(img, wanted);
        } else {
            img = imaging::decode_picture(data_of(bytes), bytes.size()); // upright already
            shrink(img, small_size(img.cols, img.rows));
        }
        imaging::exif::apply(img, orientation);
        return imaging::jpeg::encode(img, small_quality);
    } catch (const imaging::Error& e) {
        throw unreadable(photo, e);
    }
}

std::vector<unsigned char> to_jpeg_copy(const std::string& bytes, const std::string& photo) {
    // The viewer's decode: 8-bit BGR, alpha dropped, palette and grey expanded, EXIF orientation
    // applied. The JPEG written has a bare JFIF header, so no EXIF or colour profile is carried
    // over.
    try {
        // The copies' threads end with the export, and their buffers with them.
        thread_local imaging::CopyBuffers buffers;
        return imaging::jpeg_copy(data_of(bytes), bytes.size(), 75, buffers);
    } catch (const imaging::Error& e) {
        throw unreadable(photo, e);
    }
}

std::vector<unsigned char> raw_preview_jpeg(const std::string& bytes, const std::string& photo) {
    try {
        return imaging::jpeg::encode(imaging::raw::shown(data_of(bytes), bytes.size()).bgr, 90);
    } catch (const imaging::Error& e) {
        throw Error("cannot read photo", photo, e.what());
    }
}

namespace {

// The EXIF block of a JPEG: the body of its first APP1 segment after "Exif\0\0".
std::string_view exif_block(std::string_view bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t pos = 2; pos < n && b[pos] == 0xFF;) {
        const auto m = imaging::jpeg::read_marker(b, n, pos);
        if (m.kind == imaging::jpeg::Marker::cut || m.code == 0xDA || m.code == 0xD9)
            break;
        if (m.kind == imaging::jpeg::Marker::segment) {
            if (m.length < 2 || m.next > n)
                break;
            if (m.code == 0xE1 && m.next - m.body >= 6 &&
                bytes.substr(m.body, 6) == std::string_view("Exif\0\0", 6))
                return bytes.substr(m.body + 6, m.next - m.body - 6);
        }
        pos = m.next;
    }
    return {};
}

// The value of an ASCII entry of at least `length` characters.
std::string_view text_of(const imaging::exif::Tiff& t, std::string_view tiff,
                         const imaging::exif::Tiff::Entry& e, size_t length) {
    if (e.type != 2 || e.count < length)
        return {};
    uint32_t at = e.at + 8;
    if (e.count > 4 && !t.u32(e.at + size_t{8}, at))
        return {};
    if (at > tiff.size() || tiff.size() - at < length)
        return {};
    return tiff.substr(at, length);
}

} // namespace

std::optional<std::time_t> capture_time(std::string_view bytes) {
    if (sniff(bytes) != Kind::jpeg)
        return std::nullopt;
    const std::string_view tiff = exif_block(bytes);
    imaging::exif::Tiff t(nullptr, 0, true);
    uint32_t ifd0 = 0;
    if (!imaging::exif::Tiff::open(reinterpret_cast<const unsigned char*>(tiff.data()), tiff.size(),
                                   t, ifd0))
        return std::nullopt;
    constexpr uint32_t exif_ifd_tag = 0x8769, date_time_original = 0x9003;
    uint32_t exif_ifd = 0;
    t.directory(ifd0, [&](const imaging::exif::Tiff::Entry& e) {
        if (e.tag != exif_ifd_tag)
            return true;
        t.single(e, exif_ifd);
        return false;
    });
    if (exif_ifd == 0)
        return std::nullopt;
    std::string_view text;
    t.directory(exif_ifd, [&](const imaging::exif::Tiff::Entry& e) {
        if (e.tag != date_time_original)
            return true;
        text = text_of(t, tiff, e, 19);
        return false;
    });
    std::tm tm{};
    int fields[6] = {};
    static constexpr size_t starts[6] = {0, 5, 8, 11, 14, 17};
    static constexpr size_t widths[6] = {4, 2, 2, 2, 2, 2};
    if (text.size() != 19)
        return std::nullopt;
    for (int i = 0; i < 6; ++i) {
        auto r = std::from_chars(text.data() + starts[i], text.data() + starts[i] + widths[i],
                                 fields[i]);
        if (r.ec != std::errc() || r.ptr != text.data() + starts[i] + widths[i])
            return std::nullopt;
    }
    // Cameras without a set clock write zeros or blanks: no time then.
    if (fields[0] < 1970 || fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31 ||
        fields[3] > 23 || fields[4] > 59 || fields[5] > 60)
        return std::nullopt;
    tm.tm_year = fields[0] - 1900;
    tm.tm_mon = fields[1] - 1;
    tm.tm_mday = fields[2];
    tm.tm_hour = fields[3];
    tm.tm_min = fields[4];
    tm.tm_sec = fields[5];
    tm.tm_isdst = -1;
    const std::time_t t_local = std::mktime(&tm);
    if (t_local == static_cast<std::time_t>(-1))
        return std::nullopt;
    return t_local;
}

} // namespace exporting::pictures
