/*
 * Lists a folder through the error-code calls of std::filesystem, turning their failures into
 * Error, and joins paths as plain strings.
 */
#include "imaging/listing.h"

#include "imaging/decode.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace imaging {

namespace fs = std::filesystem;

std::vector<std::string> list_names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec)
        throw Error("cannot list the folder", folder, ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // A failed increment ends the loop just as the last entry does, so only ec tells a partial
    // list from a full one.
    if (ec)
        throw Error("cannot list the folder", folder, ec.message());
    std::sort(names.begin(), names.end()); // std::string compares as unsigned bytes
    return names;
}

std::string join(const std::string& folder, const std::string& name) {
    // An empty folder yields the bare name; a separator would make it absolute.
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace imaging
