// The interface between the program and its module of OpenCV image codecs (see
// imaging/opencv_codecs.h): one table of functions, found by name after dlopen.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <vector>

#define PC_OPENCV_MODULE_FILE "libpc_opencv_codecs.so"
#define PC_OPENCV_MODULE_ENTRY "pc_opencv_codecs"
#define PC_OPENCV_MODULE_VERSION 2

struct PcOpencvCodecs {
    int version;
    // imdecode into *out (IMREAD_UNCHANGED when `unchanged`, else IMREAD_COLOR), whose allocator
    // (when set) makes the picture once the codec has read its header; false with the reason in
    // *error when it yields nothing or throws.
    bool (*decode)(const unsigned char* data, size_t size, bool unchanged, cv::Mat* out,
                   std::string* error);
    // imencode; false with the reason in *error.
    bool (*encode)(const char* ext, const cv::Mat* img, const std::vector<int>* params,
                   std::vector<unsigned char>* out, std::string* error);
};
