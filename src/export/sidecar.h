// One XMP sidecar file beside a photo: the photo's albums merged into it as keywords, every other
// property of the file kept. Read and written with exiv2; no photo file is opened.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace exporting {

// What this program has put into one sidecar: the dc:subject and lr:hierarchicalSubject items
// it added, and the xmp:Label that earlier versions set. Only these are ever taken out again.
struct SidecarOwned {
    std::set<std::string> subject;
    std::set<std::string> hierarchy;
    std::set<std::string> label;
    bool empty() const { return subject.empty() && hierarchy.empty() && label.empty(); }
    bool operator==(const SidecarOwned&) const = default;
};

// The root of the hierarchical keywords ("选片|<album>").
inline constexpr std::string_view keyword_root = "选片";

// The album name as keyword text: the name itself when it is valid UTF-8 and holds only
// characters XML allows; otherwise the journal's escape form, each byte that is not part of such
// a character, and each '%', written as '%' and two upper-case hex digits (a tab and line breaks
// stay; other control characters, which XML 1.0 cannot carry, are escaped).
std::string keyword_text(std::string_view album);

// The sidecar's content after the merge.
struct SidecarMerge {
    std::string xmp;     // the file's new bytes; empty when no property is left at all
    SidecarOwned owned;  // what this program has put in now
    bool changed = true; // false: the properties are as they were, so the file need not be written
};

// Merges into the sidecar `existing` (its bytes; empty for a new one) the photo's albums
// `albums` (keyword texts, in export order; empty for a photo in no album now): each becomes a
// dc:subject item and an lr:hierarchicalSubject item "选片|<album>" unless it is there already.
// What `before` says this program put in and the photo's albums no longer want is taken out, and
// so is an xmp:Label that `before` says is ours (no label is written: it is the user's colour
// label in darktable and digiKam). Throws Error(action, `path`, exiv2's reason) for bytes
// that are not XMP.
SidecarMerge merge_sidecar(std::string_view existing, const std::vector<std::string>& albums,
                           const SidecarOwned& before, const std::string& path);

// The dc:subject, lr:hierarchicalSubject and xmp:Label of an XMP packet, as exiv2 reads them
// (for checks); throws like merge_sidecar.
struct SidecarKeywords {
    std::vector<std::string> subject, hierarchy;
    std::string label;
};
SidecarKeywords read_sidecar_keywords(std::string_view xmp, const std::string& path);

// The action named by the errors of sidecars that cannot be read as XMP.
inline constexpr const char* unreadable_sidecar = "cannot read XMP sidecar";

} // namespace exporting
