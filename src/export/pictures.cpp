#include "export/pictures.h"

#include "export/error.h"

#include "imaging/decode.h"
#include "imaging/jpeg.h"
#include "imaging/opencv_codecs.h"

#include <opencv2/core.hpp>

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
    return Error("cannot read photo", photo, "not an image that can be decoded (" + reason + ")");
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

} // namespace exporting::pictures
