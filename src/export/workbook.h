// The selection workbook: one row per album photo with its picture, album and name, and, on
// request, a JPEG copy of every photo in a folder per album. Plain C++, no Tk.
#pragma once

#include "export/error.h"
#include "export/progress.h"

#include <cstddef>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace exporting {

struct Album {
    std::string name;
    std::vector<std::string> photos; // photo paths in album order
};

struct Request {
    std::vector<Album> albums; // in export order
    std::string folder_path;   // folder of the last import: the album folders go in here
    bool sound_on = false;     // also store a JPEG copy of each photo in a folder per album
    std::string xlsx_path;     // the workbook to write; replaced only once it is complete
    // The workbook's pictures at most 320 pixels on their long side (JPEG of quality 85)
    // instead of the photo files themselves.
    bool small_pictures = false;
    // With sound_on, each copy is the photo file's own bytes instead of a JPEG of its pixels.
    bool original_copies = false;
    // Also write each photo's albums into the XMP sidecars beside its files, once the workbook
    // is written.
    bool xmp_sidecars = false;
    // The photos in no album (with xmp_sidecars: the sidecars this program wrote into in their
    // folders lose the albums they no longer are in).
    std::vector<std::string> strip_photos;
    // The raw file of each photo shown from a JPEG that has one (photo path -> raw path).
    std::map<std::string, std::string> raw_files;
};

// The raw file of `photo` in `r`: the one in r.raw_files, the photo itself when it is a raw
// file alone, else an empty text.
std::string raw_file(const Request& r, const std::string& photo);

struct Report {
    int rows = 0;   // photo rows written, the header row not counted
    int copies = 0; // album-folder copies written
    // Copies that had to take a numbered name because a file that must stay held the name (an
    // earlier copy of this export, one of the exported photos, or any file that no earlier
    // export wrote there or that changed since): "a/b.JPG -> a/b (2).JPG" (album folder/name).
    std::vector<std::string> renamed_copies;
    // Copies an earlier export wrote into the album folders whose photos have left the album
    // since, removed: "a/b.JPG" (album folder/name).
    std::vector<std::string> removed_copies;
    // Such copies left where they are because they could not be removed, or because their
    // folder's list of copies could not be read again: each as what failed on which file.
    std::vector<std::string> stale_copies;
    std::string copies_folder; // with sound_on: the folder that holds the album folders
    // Album folders, lists of copies and copies' names that are symbolic links: nothing was
    // written through them, and an album whose folder or list is one got no copies (paths).
    std::vector<std::string> links;
    int sidecars = 0; // XMP sidecars written
    // Sidecars left as they were, each with the reason: one that is not XMP, or that cannot be
    // read or written.
    std::vector<std::string> sidecar_problems;
    // Photos that could not be read (gone, cut off, not a picture), each "path: reason", in
    // album order: they have no row and no copy, as the import skips the files it cannot read.
    std::vector<std::string> unreadable;
    // Photos of a raw+JPEG pair whose JPEG was gone at the export (paths): each was exported
    // as its raw file alone (row, raw column, album copy).
    std::vector<std::string> missing_jpegs;
};

// The start of the names of the workbook's temporaries (beside the workbook).
constexpr const char* workbook_temp_prefix = ".export-";

// The longest album folder name, in bytes: every common file system takes it.
constexpr std::size_t max_album_folder_bytes = 200;

// The most a photo file may hold: what the decoders take (their sizes are int).
constexpr std::size_t max_photo_bytes = 0x7fffffff;

// The album name as one folder-name component, so that a copy cannot land outside the photo
// folder: every '/' and '\' becomes '_', and a result of "", "." or ".." gets a '_' in front
// ("" -> "_", "." -> "_.", ".." -> "_.."). A result longer than max_album_folder_bytes is cut
// at a character boundary and ends in "~" and eight hex digits of a hash of the whole name, so
// that long names that begin alike keep folders of their own. Any other name is kept as it is.
std::string album_folder_component(const std::string& album);

// Writes the workbook for `r` and, with r.sound_on, the album-folder copies; with r.xmp_sidecars,
// after the workbook, the sidecars (a sidecar that cannot be updated does not fail the export:
// the report names it). Copy lines
// ("thumbnali pathy <path>" before, "thumbnali pathy save <path>" after each copy) go to
// `diagnostics`. The workbook is written to a temporary file beside r.xlsx_path and renamed over
// it at the end, so on any Error the path keeps what it held before; copies made before a failure
// stay. A photo that cannot be read is no failure: it is left out and named in the report. The
// copies are decoded and encoded on a few worker threads; all else, the diagnostic lines and the
// writing of each copy included, happens on the calling thread in album order. With `progress`,
// reports each photo through it and stops when it is cancelled. Throws Error, or Cancelled once
// `progress` asked to stop.
Report write_selection(const Request& r, std::ostream& diagnostics = std::cout,
                       Progress* progress = nullptr);

} // namespace exporting
