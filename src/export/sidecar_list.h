// The record, kept in each photo folder, of what the export put into the XMP sidecars there, so
// that a later export takes out an album's keyword when the photo left the album, and never a
// keyword or label that another program or the user put in.
#pragma once

#include "base/folder.h"
#include "export/sidecar.h"

#include <map>
#include <string>
#include <vector>

namespace exporting {

class SidecarList {
  public:
    // The file in each photo folder that holds the record.
    static constexpr const char* file_name = ".exported-sidecars";

    // Reads the record of `folder` (which must outlive it), if there is one. Lines that cannot be
    // understood count as nothing written: that only means fewer keywords are taken out. A
    // record that exists but cannot be read whole, or is a link, throws Error: saved over, it
    // would lose what it knows, or stand where we must not write.
    explicit SidecarList(const base::Folder& folder);

    // The action of the Error for a record that cannot be read.
    static constexpr const char* read_action = "cannot read the record of XMP sidecars";

    // What the export put into the sidecar `name` of the folder (nothing when not listed).
    const SidecarOwned& owned(const std::string& name) const;
    // The sidecars listed, by name.
    std::vector<std::string> names() const;
    // Records what the sidecar `name` now holds of ours; nothing removes it from the record.
    void set(const std::string& name, const SidecarOwned& owned);

    // Writes the record if it changed since it was read or last saved (through a temporary, synced
    // and renamed, in the folder; an empty record removes the file). Throws Error.
    void save();

  private:
    const base::Folder* folder_;
    std::map<std::string, SidecarOwned> listed_;
    bool dirty_ = false;
};

} // namespace exporting
