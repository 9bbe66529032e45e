// What clearing the window before an import took away, kept so that Control-z can put it back.
#pragma once

#include "journal/selection.h"
#include "widgets/ThumbnailStrip.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct ClearedSelection {
    journal::Selection selection; // the folder, the strip's photos, the rows and the albums
    // The photo strip's thumbnails in strip order, with their pixels, so that they come back
    // without a decode.
    std::vector<std::pair<std::string, ThumbnailStrip::Pixels>> strip;
    // Album-strip pixels of the albums' photos.
    std::unordered_map<std::string, ThumbnailStrip::Pixels> album_thumbs;
    // The photos whose album-strip pixels were made from an embedded preview.
    std::unordered_set<std::string> album_from_preview;
};
