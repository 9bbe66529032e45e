/*
 * Keeps the record as a map from sidecar name to the items put there. The constructor fills the
 * map line by line from the file, set() changes it in memory, and save() writes it all back as one
 * text. Changes reach the disk only through save(), which does nothing while dirty_ is false.
 */
#include "export/sidecar_list.h"

#include "export/files.h"

#include <string_view>

namespace exporting {

namespace {

// One line per item: "<kind>\t<sidecar name>\t<text>", kind "subject", "hierarchy" or "label",
// name and text escaped so that any bytes fit on one line.
constexpr const char* header =
    "# keywords and labels the photo export put into the XMP sidecars of this folder\n";
// A record longer than this was not written by us.
constexpr std::size_t max_list_bytes = 64u << 20;
constexpr const char* save_action = "cannot record XMP sidecars";

// The result points into `o` and is null for an unknown kind, which parse_line takes as a line to
// skip.
std::set<std::string>* field_of(SidecarOwned& o, std::string_view kind) {
    if (kind == "subject")
        return &o.subject;
    if (kind == "hierarchy")
        return &o.hierarchy;
    if (kind == "label")
        return &o.label;
    return nullptr;
}

// Only a sidecar's name in this very folder is taken from the record: nothing else is ever
// written because a line says so.
bool sidecar_name(const std::string& name) {
    return name.size() > 4 && name.ends_with(".xmp") && name.find('/') == std::string::npos;
}

void parse_line(std::string_view line, std::map<std::string, SidecarOwned>& into) {
    const size_t tab1 = line.find('\t');
    // Without a first tab there is no second search. The header line has no tab, so it would be
    // dropped here like any other line with fewer than two.
    const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos)
        return;
    std::string name, text;
    if (!files::line_unescaped(line.substr(tab1 + 1, tab2 - tab1 - 1), name) ||
        !files::line_unescaped(line.substr(tab2 + 1), text) || !sidecar_name(name) || text.empty())
        return;
    const std::string_view kind = line.substr(0, tab1);
    SidecarOwned item;
    // The kind is checked before into[name] is touched, since that would create an entry with no
    // items for an unknown kind.
    if (auto* field = field_of(item, kind)) {
        field->insert(text);
        field_of(into[name], kind)->merge(*field);
    }
}

} // namespace

SidecarList::SidecarList(const base::Folder& folder) : folder_(&folder) {
    for (const std::string& line :
         files::list_lines(folder, file_name, max_list_bytes, read_action))
        parse_line(line, listed_);
}

const SidecarOwned& SidecarList::owned(const std::string& name) const {
    // Static, so that the reference returned for an unlisted name stays valid after the call.
    static const SidecarOwned none;
    auto it = listed_.find(name);
    return it == listed_.end() ? none : it->second;
}

std::vector<std::string> SidecarList::names() const {
    std::vector<std::string> out;
    for (const auto& [name, owned] : listed_)
        out.push_back(name);
    return out;
}

void SidecarList::set(const std::string& name, const SidecarOwned& owned) {
    // An equal value leaves dirty_ alone, so an export that changes nothing does not rewrite the
    // file. An empty value for an unlisted name counts as equal too.
    if (this->owned(name) == owned)
        return;
    if (owned.empty())
        listed_.erase(name);
    else
        listed_[name] = owned;
    dirty_ = true;
}

void SidecarList::save() {
    if (!dirty_)
        return;
    if (listed_.empty()) {
        folder_->remove(file_name, save_action);
        dirty_ = false;
        return;
    }
    std::string text = header;
    const auto put = [&](const char* kind, const std::string& name, const std::string& item) {
        text += std::string(kind) + "\t" + files::line_escaped(name) + "\t" +
                files::line_escaped(item) + "\n";
    };
    for (const auto& [name, owned] : listed_) {
        for (const auto& s : owned.subject)
            put("subject", name, s);
        for (const auto& h : owned.hierarchy)
            put("hierarchy", name, h);
        for (const auto& l : owned.label)
            put("label", name, l);
    }
    // If this throws, dirty_ stays true and a later save() tries again.
    folder_->replace(file_name, text, save_action, ".sidecars-");
    dirty_ = false;
}

} // namespace exporting
