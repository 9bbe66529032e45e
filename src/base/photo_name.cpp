/*
 * Sorts file names into photos by their endings alone, without touching the disk, and joins a raw
 * file to the JPEG that shares its base name. The pairing first indexes the JPEGs, then lets the
 * raws claim them, then lists the results in the order of the input.
 */
#include "base/photo_name.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace base {

namespace {

std::string ascii_lower(std::string_view s) {
    // Bytes outside A to Z stay as they are, so names differing in the case of a non-ASCII letter
    // do not match.
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The extension with its dot, or nothing; only the last path component counts.
std::string_view extension(std::string_view name) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return name.substr(dot);
}

// Keeps any folder part, so only files of the same folder pair: "x/IMG_1.JPG" gives "x/img_1".
std::string base_key(std::string_view name) {
    return ascii_lower(name.substr(0, name.size() - extension(name).size()));
}

bool jpeg_name(std::string_view name) {
    return name.ends_with(".jpg") || name.ends_with(".JPG");
}

} // namespace

bool accepted_photo_name(std::string_view name) {
    return name.ends_with(".jpg") || name.ends_with(".png") || name.ends_with(".JPG");
}

bool raw_photo_name(std::string_view name) {
    static constexpr std::array<std::string_view, 20> raw_extensions = {
        ".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw", ".srf", ".sr2", ".dng", ".raf",
        ".orf", ".rw2", ".pef", ".srw", ".3fr", ".iiq", ".erf", ".kdc", ".mrw", ".x3f"};
    const std::string ext = ascii_lower(extension(name));
    return std::find(raw_extensions.begin(), raw_extensions.end(), ext) != raw_extensions.end();
}

bool imported_photo_name(std::string_view name) {
    return accepted_photo_name(name) || raw_photo_name(name);
}

// For "a.NEF", "A.JPG", "a.cr2" the result is A.JPG with a.NEF, then a.cr2 alone: the first raw
// claims the JPEG although it is listed before it.
std::vector<PhotoFiles> pair_photo_names(const std::vector<std::string>& names) {
    // The first unpaired JPEG of each base name, then each raw takes its JPEG if there is one.
    std::unordered_map<std::string, size_t> jpeg_of;
    for (size_t i = 0; i < names.size(); ++i)
        if (jpeg_name(names[i]))
            jpeg_of.try_emplace(base_key(names[i]), i);
    std::vector<std::string> raw_of(names.size());
    std::vector<bool> paired(names.size(), false);
    for (size_t i = 0; i < names.size(); ++i) {
        if (!raw_photo_name(names[i]) || accepted_photo_name(names[i]))
            continue;
        auto it = jpeg_of.find(base_key(names[i]));
        if (it == jpeg_of.end())
            continue;
        raw_of[it->second] = names[i];
        paired[i] = true;
        // A claimed JPEG leaves the index, so a second raw finds none and stays a photo of its
        // own.
        jpeg_of.erase(it);
    }
    std::vector<PhotoFiles> out;
    for (size_t i = 0; i < names.size(); ++i) {
        // This raw is already listed with its JPEG, at the JPEG's position.
        if (paired[i])
            continue;
        if (accepted_photo_name(names[i]))
            out.push_back({names[i], raw_of[i]});
        else if (raw_photo_name(names[i]))
            out.push_back({names[i], names[i]});
    }
    return out;
}

} // namespace base
