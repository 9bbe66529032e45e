#include "imaging/opencv_codecs.h"

#include "imaging/decode.h"
#include "imaging/memory_budget.h"
#include "imaging/module/opencv_module.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace imaging::opencv_codecs {

namespace {

std::atomic<bool> is_loaded{false};

// The module sits beside the program (or the test) that uses it.
std::string module_path() {
    std::string exe(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
    std::string dir = ".";
    if (n > 0) {
        exe.resize(static_cast<size_t>(n));
        const auto slash = exe.rfind('/');
        if (slash != std::string::npos)
            dir = exe.substr(0, slash);
    }
    // In the build tree the module is beside the program; an installed program finds it in the
    // prefix's lib/picture-chooser/, where `cmake --install` puts it.
    const std::string beside = dir + "/" + PC_OPENCV_MODULE_FILE;
    if (::access(beside.c_str(), F_OK) == 0)
        return beside;
    return dir + "/../lib/picture-chooser/" + PC_OPENCV_MODULE_FILE;
}

const PcOpencvCodecs& module() {
    static std::once_flag once;
    static const PcOpencvCodecs* table = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        const std::string path = module_path();
        // OpenCV reads its limit on a picture's pixels when its codecs are loaded, and checks it
        // once a codec has read the header, before the picture is made: a picture the decode
        // budget could not hold (three bytes a pixel) is refused there. A limit the user set
        // stays.
        ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", std::to_string(decode_budget().limit() / 3).c_str(),
                 0);
        // Never closed: pictures it made may live until the process ends.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* e = ::dlerror();
            failure = "cannot load OpenCV's image codecs: " + std::string(e ? e : path);
            return;
        }
        auto entry =
            reinterpret_cast<const PcOpencvCodecs* (*)()>(::dlsym(handle, PC_OPENCV_MODULE_ENTRY));
        const PcOpencvCodecs* t = entry ? entry() : nullptr;
        if (!t || t->version != PC_OPENCV_MODULE_VERSION) {
            failure = "cannot load OpenCV's image codecs: " + path + " is not the module expected";
            return;
        }
        table = t;
        is_loaded = true;
    });
    if (!table)
        throw Error(failure);
    return *table;
}

} // namespace

cv::Mat decode(const unsigned char* data, size_t size, Mode mode, cv::MatAllocator* allocator) {
    cv::Mat out;
    out.allocator = allocator;
    std::string error;
    if (!module().decode(data, size, mode == Mode::unchanged, &out, &error))
        throw Error(error);
    return out;
}

std::vector<unsigned char> encode(const std::string& ext, const cv::Mat& img,
                                  const std::vector<int>& params) {
    std::vector<unsigned char> out;
    std::string error;
    if (!module().encode(ext.c_str(), &img, &params, &out, &error))
        throw Error(error);
    return out;
}

bool loaded() {
    return is_loaded;
}

} // namespace imaging::opencv_codecs
