#include "imaging/listing.h"

#include "imaging/decode.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace imaging {

namespace fs = std::filesystem;

namespace {

bool ends_with(const std::string& s, const char* suffix) {
    return s.ends_with(suffix);
}

} // namespace

std::vector<std::string> list_names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec)
        throw Error(folder + ": cannot list the folder: " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec)
        throw Error(folder + ": cannot list the folder: " + ec.message());
    std::sort(names.begin(), names.end()); // std::string compares as unsigned bytes
    return names;
}

bool accepted_name(const std::string& name) {
    return ends_with(name, ".jpg") || ends_with(name, ".png") || ends_with(name, ".JPG");
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace imaging
