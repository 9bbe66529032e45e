// Which files are photos: one test for the import and the export, so that they cannot drift
// apart (a drift once left every ".jpg" photo out of the export).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// Whether a file of this name (or path) is a photo: it ends with ".jpg", ".png" or ".JPG",
// exactly in that case (".PNG", ".jpeg" and ".Jpg" are not taken).
bool accepted_photo_name(std::string_view name);

// Whether a file of this name (or path) is a camera raw file, by its extension in any letter
// case: .cr2 .cr3 .crw .nef .nrw .arw .srf .sr2 .dng .raf .orf .rw2 .pef .srw .3fr .iiq .erf
// .kdc .mrw .x3f.
bool raw_photo_name(std::string_view name);

// Whether the import takes a file of this name: an accepted photo or a raw file.
bool imported_photo_name(std::string_view name);

// One photo of a folder: the file shown for it and, when it has one, its raw file. A raw file
// alone is shown from itself (`shown` == `raw`).
struct PhotoFiles {
    std::string shown;
    std::string raw; // empty when the photo has no raw file
    bool operator==(const PhotoFiles&) const = default;
};

// The photos among `names` (a folder's entries, in listing order), in that order: every name
// imported_photo_name takes, except that a raw file whose base name (the name without its
// extension, ASCII letters compared case-insensitively) is that of a JPEG (".jpg"/".JPG") goes
// with that JPEG as one photo in the JPEG's place. A base name of several JPEGs or several raws
// pairs its first JPEG with its first raw; the others stay photos of their own.
std::vector<PhotoFiles> pair_photo_names(const std::vector<std::string>& names);

} // namespace base
