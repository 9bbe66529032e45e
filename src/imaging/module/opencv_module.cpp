// The module of OpenCV image codecs, loaded by imaging/opencv_codecs.cpp on first use.
#include "imaging/module/opencv_module.h"

#include <opencv2/imgcodecs.hpp>

#include <climits>

namespace {

// The text of a cv::Exception can end in a line break, which would split the message it is put
// into.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

bool decode(const unsigned char* data, size_t size, bool unchanged, cv::Mat* out,
            std::string* error) {
    try {
        // Mat counts its columns in int, so a larger size would not survive the cast below.
        if (size == 0 || size > static_cast<size_t>(INT_MAX)) {
            *error = size == 0 ? "the file is empty" : "file too large to decode";
            return false;
        }
        // A one-row header over the caller's bytes, not a copy; the const_cast is there because
        // Mat takes a non-const pointer, and decoding only reads.
        const cv::Mat raw(1, static_cast<int>(size), CV_8U, const_cast<unsigned char*>(data));
        cv::imdecode(raw, unchanged ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR, out);
        // Unreadable data mostly shows as an empty Mat rather than an exception, so both ways are
        // handled.
        if (out->empty()) {
            *error = "not a readable image (unknown format or damaged data)";
            return false;
        }
        return true;
    } catch (const cv::Exception& e) {
        *error = trimmed(e.what());
    } catch (const std::exception& e) {
        *error = e.what();
    }
    // Reached only after an exception: drops whatever a codec had begun to fill.
    out->release();
    return false;
}

bool encode(const char* ext, const cv::Mat* img, const std::vector<int>* params,
            std::vector<unsigned char>* out, std::string* error) {
    try {
        if (cv::imencode(ext, *img, *out, *params))
            return true;
        *error = std::string("the ") + ext + " encoder failed";
    } catch (const cv::Exception& e) {
        *error = trimmed(e.what());
    } catch (const std::exception& e) {
        *error = e.what();
    }
    return false;
}

const PcOpencvCodecs table{PC_OPENCV_MODULE_VERSION, decode, encode};

} // namespace

// C linkage keeps the name unmangled, so that dlsym finds it by PC_OPENCV_MODULE_ENTRY; the
// visibility attribute exports it even from a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const PcOpencvCodecs* pc_opencv_codecs() {
    return &table;
}
