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
        return imaging::jpeg_copy(data_of(bytes), bytes.size(), 75);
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

} // namespace exporting::pictures
