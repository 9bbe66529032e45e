#include "export/pictures.h"

#include "export/error.h"

#include <climits>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace exporting::pictures {

namespace {

constexpr std::string_view png_magic{"\x89PNG\r\n\x1a\n", 8};

cv::Mat decode(const std::string& bytes, int flags, const std::string& photo) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw Error("cannot read photo", photo, "file too large to decode");
    cv::Mat img;
    try {
        if (!bytes.empty()) {
            cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data()));
            img = cv::imdecode(raw, flags);
        }
    } catch (const cv::Exception& e) {
        throw Error("cannot read photo", photo, e.err);
    }
    if (img.empty())
        throw Error("cannot read photo", photo, "not an image that can be decoded");
    return img;
}

std::vector<unsigned char> encode(const std::string& ext, const cv::Mat& img,
                                  const std::vector<int>& params, const std::string& photo) {
    std::vector<unsigned char> out;
    try {
        if (cv::imencode(ext, img, out, params))
            return out;
    } catch (const cv::Exception& e) {
        throw Error("cannot convert photo", photo, e.err);
    }
    throw Error("cannot convert photo", photo, "the " + ext + " encoder failed");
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
    cv::Mat img = decode(bytes, cv::IMREAD_UNCHANGED, photo);
    bool png_can_hold = (img.depth() == CV_8U || img.depth() == CV_16U) &&
                        (img.channels() == 1 || img.channels() == 3 || img.channels() == 4);
    if (!png_can_hold) // e.g. floating-point TIFF: fall back to plain 8-bit colour
        img = decode(bytes, cv::IMREAD_COLOR, photo);
    return encode(".png", img, {}, photo);
}

std::vector<unsigned char> to_jpeg_copy(const std::string& bytes, const std::string& photo) {
    // IMREAD_COLOR yields 8-bit BGR: alpha dropped, palette and grey expanded. OpenCV's JPEG
    // writer emits a bare JFIF header, so no EXIF or colour profile is carried over.
    cv::Mat img = decode(bytes, cv::IMREAD_COLOR, photo);
    return encode(".jpg", img, {cv::IMWRITE_JPEG_QUALITY, 75}, photo);
}

} // namespace exporting::pictures
