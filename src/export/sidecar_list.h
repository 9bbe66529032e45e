// The record, kept in each photo folder, of what the export put into the XMP sidecars there, so
// that a later export takes out an album's keyword when the photo left the album, and never a
// keyword or label that another program or the user put in.
#pragma once

#include "export/sidecar.h"

#include <map>
#include <string>
#include <vector>

namespace exporting {

class SidecarList {
  public:
    // The file in each photo folder that holds the record.
    static constexpr const char* file_name = ".exported-sidecars";

    // Reads the record of `folder`, if there is one. Lines that cannot be understood count as
    // nothing written: that only means fewer keywords are taken out. A record that exists but
    // cannot be read throws Error (files::list_lines): saved over, it would lose what it knows.
    explicit SidecarList(std::string folder);

    // The action of the Error for a record that cannot be read.
    static constexpr const char* read_action = "cannot read the record of XMP sidecars";

    // What the export put into the sidecar `name` of the folder (nothing when not listed).
    const SidecarOwned& owned(const std::string& name) const;
    // The sidecars listed, by name.
    std::vector<std::string> names() const;
    // Records what the sidecar `name` now holds of ours; nothing removes it from the record.
    void set(const std::string& name, const SidecarOwned& owned);

    // Writes the record if it changed since it was read or last saved (through a temporary and
    // a rename; an empty record removes the file). Throws Error.
    void save();

  private:
    std::string folder_;
    std::map<std::string, SidecarOwned> listed_;
    bool dirty_ = false;
};

} // namespace exporting
