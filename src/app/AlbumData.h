// Album name -> ordered photo paths, in album insertion order (the export order).
#pragma once

#include <string>
#include <utility>
#include <vector>

class AlbumData {
  public:
    using Entry = std::pair<std::string, std::vector<std::string>>;

    // Stores `photos` under `name`: an existing album keeps its place, a new one goes last.
    void set(const std::string& name, std::vector<std::string> photos);
    // Removes the album; the others keep their order. Nothing happens for an unknown name.
    void erase(const std::string& name);
    bool contains(const std::string& name) const { return find(name) != nullptr; }
    // The album's photo list, or nullptr. Valid until the next set() or erase().
    std::vector<std::string>* find(const std::string& name);
    const std::vector<std::string>* find(const std::string& name) const;
    // Renames as the album editor does: the photos go under `new_name` as a new last album, or,
    // when an album is called so already, after its own photos and in its place; then `old_name`
    // is removed. Nothing happens for an unknown `old_name` or an unchanged name.
    void rename(const std::string& old_name, const std::string& new_name);

    std::vector<std::string> names() const;
    const std::vector<Entry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

  private:
    std::vector<Entry> entries_; // few albums: a linear search is the simplest correct index
};
