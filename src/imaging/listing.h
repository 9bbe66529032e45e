// Listing a photo folder and forming photo paths, with the POSIX separator.
#pragma once

#include <string>
#include <vector>

namespace imaging {

// The names of the entries of `folder` (files and folders alike, without "." and ".."), sorted
// by name in byte order so that an import is predictable. Throws Error when the folder cannot
// be listed.
std::vector<std::string> list_names(const std::string& folder);

// `folder` and `name` with exactly one separator between them, none added when `folder` already
// ends with one; the result is not normalised further.
std::string join(const std::string& folder, const std::string& name);

} // namespace imaging
