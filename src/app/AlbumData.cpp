/*
 * Albums sit in a vector searched linearly by name; set() and rename() look a name up before
 * appending, so names stay unique and the first match is the one match.
 */
#include "app/AlbumData.h"

#include <algorithm>

void AlbumData::set(const std::string& name, std::vector<std::string> photos) {
    if (auto* list = find(name))
        *list = std::move(photos);
    else
        entries_.emplace_back(name, std::move(photos));
}

void AlbumData::erase(const std::string& name) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.first == name; });
    if (it != entries_.end())
        entries_.erase(it);
}

std::vector<std::string>* AlbumData::find(const std::string& name) {
    for (auto& e : entries_)
        if (e.first == name)
            return &e.second;
    return nullptr;
}

const std::vector<std::string>* AlbumData::find(const std::string& name) const {
    // The cast is sound because the non-const overload only reads entries_.
    return const_cast<AlbumData*>(this)->find(name);
}

void AlbumData::rename(const std::string& old_name, const std::string& new_name) {
    auto* old_list = find(old_name);
    if (!old_list || old_name == new_name)
        return;
    // Taken out first, since emplace_back below may reallocate entries_ and leave old_list
    // dangling.
    std::vector<std::string> photos = std::move(*old_list);
    if (auto* existing = find(new_name))
        existing->insert(existing->end(), photos.begin(), photos.end());
    else
        entries_.emplace_back(new_name, std::move(photos));
    // Searches again by name, as positions may have changed: from A, B, C, renaming A to D leaves
    // B, C, D; A to C leaves B, C.
    erase(old_name);
}

std::vector<std::string> AlbumData::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_)
        out.push_back(e.first);
    return out;
}
