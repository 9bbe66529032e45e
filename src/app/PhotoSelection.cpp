#include "app/PhotoSelection.h"

#include "base/photo_name.h"

#include <algorithm>
#include <unordered_set>

namespace {

constexpr size_t at_end = Cells::at_end;

// The cell of `path` in `strip`: the one at `hint` when it shows `path`, else the first that
// does, else nothing.
std::shared_ptr<Thumbnail> cell_of(const ThumbnailStrip& strip, const std::string& path,
                                   size_t hint) {
    const auto& shown = strip.shown();
    if (hint < shown.size() && shown[hint]->image_path() == path)
        return shown[hint];
    auto it = std::find_if(shown.begin(), shown.end(),
                           [&](const auto& t) { return t->image_path() == path; });
    return it == shown.end() ? nullptr : *it;
}

// Where `value` stands in `list`: at `hint` when it is there, else its first place, else npos.
size_t position(const std::vector<std::string>& list, const std::string& value, size_t hint) {
    if (hint < list.size() && list[hint] == value)
        return hint;
    auto it = std::find(list.begin(), list.end(), value);
    return it == list.end() ? at_end : static_cast<size_t>(it - list.begin());
}

} // namespace

PhotoSelection::PhotoSelection(std::vector<std::string>& photos, const tk::Widget& rows,
                               Cells& cells, std::function<void()> changed,
                               std::function<void()> show_album)
    : photos_(photos), rows_(rows), cells_(cells), changed_(std::move(changed)),
      show_album_(std::move(show_album)) {}

std::string PhotoSelection::raw_file(const std::string& photo) const {
    if (auto it = raw_files_.find(photo); it != raw_files_.end())
        return it->second;
    return base::raw_photo_name(photo) ? photo : std::string();
}

journal::Selection PhotoSelection::snapshot() const {
    journal::Selection s;
    s.folder_path = folder_path_;
    s.all_photoes = photos_;
    for (const auto& row : tk::to_list(rows_.interp(), rows_("get", 0, "end")))
        s.album_rows.push_back(row.str());
    s.album_data.reserve(albums_.size());
    for (const auto& [name, photos] : albums_.entries())
        s.album_data.push_back({name, photos});
    // Only the raw files of photos still in the selection, each once.
    std::unordered_set<std::string> listed;
    auto add_raw = [&](const std::string& photo) {
        auto it = raw_files_.find(photo);
        if (it != raw_files_.end() && listed.insert(photo).second)
            s.raw_files.push_back({photo, it->second});
    };
    for (const auto& p : photos_)
        add_raw(p);
    for (const auto& [name, photos] : albums_.entries())
        for (const auto& p : photos)
            add_raw(p);
    return s;
}

std::optional<std::string> PhotoSelection::selected_album() const {
    auto sel = tk::to_list(rows_.interp(), rows_("curselection"));
    if (sel.empty())
        return std::nullopt;
    return rows_("get", sel.front()).str();
}

int PhotoSelection::row_count() const {
    return tk::to_int(rows_.interp(), rows_("size"));
}

void PhotoSelection::select_row(int row) {
    rows_("selection", "clear", 0, "end");
    rows_("selection", "set", row);
}

void PhotoSelection::create_album(const std::string& name) {
    rows_("insert", "end", name);
    if (!albums_.contains(name))
        albums_.set(name, {});
    select_row(row_count() - 1);
    changed_();
}

void PhotoSelection::rename_album(const std::string& new_name) {
    if (row_count() == 0)
        return;
    auto selection = tk::to_list(rows_.interp(), rows_("curselection"));
    if (selection.empty())
        return;
    const tk::Obj index = selection.front();
    const std::string old_name = rows_("get", index).str();
    rows_("delete", index);
    albums_.rename(old_name, new_name);
    forget_unused_album_pixels(); // the photos of an album renamed over
    rows_("insert", index, new_name);
    changed_();
}

void PhotoSelection::delete_album(const std::string& entry_text) {
    if (row_count() == 0)
        return;
    // The selected row names the album, whatever the entry has been edited to since; only
    // without a selection does the entry say which album is meant.
    auto selection = tk::to_list(rows_.interp(), rows_("curselection"));
    std::string name;
    if (!selection.empty()) {
        name = rows_("get", selection.front()).str();
        rows_("delete", selection.front());
    } else {
        name = entry_text;
    }
    auto* photos = albums_.find(name);
    if (!photos) {
        changed_(); // the row may have gone
        return;
    }
    // A copy: a cell may fail half-way, and then the album keeps what did not move.
    const std::vector<std::string> moving = *photos;
    for (const auto& p : moving) {
        cells_.add_photo(p);
        photos_.push_back(p);
    }
    albums_.find(name)->clear();
    forget_unused_album_pixels();
    changed_();
    cells_.clear_album_strip();
}

bool PhotoSelection::show_album_row(const std::string& album) {
    auto selection = tk::to_list(rows_.interp(), rows_("curselection"));
    if (!selection.empty() && rows_("get", selection.front()).str() == album) {
        show_album_();
        return true;
    }
    auto names = tk::to_list(rows_.interp(), rows_("get", 0, "end"));
    for (size_t row = 0; row < names.size(); ++row) {
        if (names[row].str() != album)
            continue;
        select_row(static_cast<int>(row));
        rows_("see", row);
        show_album_();
        return true;
    }
    return false;
}

void PhotoSelection::drop_into_album(const std::string& album, const std::string& photo,
                                     const std::shared_ptr<Thumbnail>& cell) {
    auto it = std::find(photos_.begin(), photos_.end(), photo);
    if (it == photos_.end())
        return;
    const auto index = static_cast<size_t>(it - photos_.begin());
    move_photo({.photo = photo, .album = album, .into_album = true, .strip_index = index}, cell,
               true);
}

void PhotoSelection::drop_back(const std::string& album, const std::string& photo,
                               const std::shared_ptr<Thumbnail>& cell) {
    // A photo that its album no longer lists still goes back to the strip.
    size_t index = at_end;
    if (const auto* photos = albums_.find(album)) {
        auto it = std::find(photos->begin(), photos->end(), photo);
        if (it != photos->end())
            index = static_cast<size_t>(it - photos->begin());
    }
    move_photo({.photo = photo, .album = album, .into_album = false, .album_index = index}, cell,
               true);
}

std::optional<size_t> PhotoSelection::put_into_album(const std::string& photo, int k) {
    auto it = std::find(photos_.begin(), photos_.end(), photo);
    if (k < 1 || k > row_count() || photo.empty() || it == photos_.end())
        return std::nullopt;
    const size_t index = static_cast<size_t>(it - photos_.begin());
    auto cell = cell_of(cells_.photo_strip(), photo, index);
    if (!cell)
        return std::nullopt;
    const int row = k - 1;
    auto selection = tk::to_list(rows_.interp(), rows_("curselection"));
    if (selection.size() != 1 || tk::to_int(rows_.interp(), selection.front()) != row) {
        select_row(row);
        rows_("see", row);
        show_album_();
    }
    const std::string album = rows_("get", row).str();
    move_photo(
        {.photo = photo, .album = album, .into_album = true, .strip_index = index, .by_key = true},
        cell, true);
    return index;
}

std::optional<std::string> PhotoSelection::undo_move() {
    auto last = moves_.pop();
    if (!last)
        return std::nullopt;
    PhotoMove back = *last;
    back.into_album = !last->into_album;
    if (!replay(back, Replay::undo))
        return std::nullopt;
    moves_.push_undone(std::move(*last));
    return back.photo;
}

std::optional<PhotoMove> PhotoSelection::redo_move() {
    auto undone = moves_.pop_undone();
    if (!undone)
        return std::nullopt;
    PhotoMove m = *undone;
    if (!replay(m, Replay::redo))
        return std::nullopt;
    return m;
}

bool PhotoSelection::replay(PhotoMove& m, Replay how) {
    // A move whose album went (deleted: no row; renamed: no such album) cannot be taken back
    // or made again; it leaves the history, so the next one reaches the moves before it.
    if (!albums_.contains(m.album) || !show_album_row(m.album))
        return false;
    std::shared_ptr<Thumbnail> leaving;
    if (m.into_album) {
        m.strip_index = position(photos_, m.photo, m.strip_index);
        if (m.strip_index != at_end)
            leaving = cell_of(cells_.photo_strip(), m.photo, m.thumb_index);
    } else {
        m.album_index = position(*albums_.find(m.album), m.photo, m.album_index);
        if (m.album_index != at_end)
            leaving = cell_of(cells_.album_strip(), m.photo, m.album_index);
    }
    if (!leaving)
        return false; // the photo is no longer where the move put it
    if (how == Replay::undo)
        move_photo(m, leaving, false);
    else
        move_photo(m, leaving, true, true);
    return true;
}

void PhotoSelection::move_photo(PhotoMove m, const std::shared_ptr<Thumbnail>& leaving,
                                bool undoable, bool redone) {
    auto* photos = albums_.find(m.album);
    // The new cell first: should its picture fail, no list has changed yet.
    if (m.into_album) {
        const auto& cells = cells_.photo_strip().shown();
        m.thumb_index =
            static_cast<size_t>(std::find(cells.begin(), cells.end(), leaving) - cells.begin());
        m.album_index = std::min(m.album_index, photos ? photos->size() : 0);
        m.strip_pixels = cells_.photo_pixels(m.photo);
        cells_.add_album(m.photo, m.album_index);
        photos_.erase(photos_.begin() + static_cast<std::ptrdiff_t>(m.strip_index));
        if (photos)
            photos->insert(photos->begin() + static_cast<std::ptrdiff_t>(m.album_index), m.photo);
        else
            albums_.set(m.album, {m.photo});
    } else {
        m.strip_index = std::min(m.strip_index, photos_.size());
        m.thumb_index = std::min(m.thumb_index, cells_.photo_strip().shown().size());
        if (m.strip_pixels)
            cells_.put_photo(m.photo, std::move(m.strip_pixels), m.thumb_index);
        else
            cells_.add_photo(m.photo, m.thumb_index);
        photos_.insert(photos_.begin() + static_cast<std::ptrdiff_t>(m.strip_index), m.photo);
        if (photos && m.album_index < photos->size())
            photos->erase(photos->begin() + static_cast<std::ptrdiff_t>(m.album_index));
        else
            undoable = false; // no album gave it up, so none can take it back
    }
    leaving->destroy();
    if (!m.into_album)
        forget_unused_album_pixels();
    if (undoable && redone)
        moves_.push_redone(std::move(m));
    else if (undoable)
        moves_.push(std::move(m));
    changed_();
}

void PhotoSelection::pixels_refined(const Cells::Pixels& from, const Cells::Pixels& to) {
    moves_.replace_pixels(from, to);
}

void PhotoSelection::forget_unused_album_pixels() {
    std::unordered_set<std::string> used;
    for (const auto& [name, photos] : albums_.entries())
        used.insert(photos.begin(), photos.end());
    cells_.keep_album_pixels_of(used);
}

void PhotoSelection::add_to_strip(const std::string& path, const std::string& raw) {
    photos_.push_back(path);
    if (!raw.empty())
        raw_files_[path] = raw;
}

bool PhotoSelection::drop_unreadable(const std::string& path, const Cells::Pixels& preview) {
    bool dropped = false;
    const auto shown = cells_.photo_strip().shown(); // a copy: destroying a cell changes it
    for (size_t i = shown.size(); i-- > 0;) {
        if (shown[i]->image_path() != path || shown[i]->pixels() != preview)
            continue;
        // The strip and all_photoes are in the same order.
        if (i < photos_.size() && photos_[i] == path)
            photos_.erase(photos_.begin() + static_cast<std::ptrdiff_t>(i));
        shown[i]->destroy();
        dropped = true;
    }
    if (dropped)
        changed_();
    return dropped;
}

void PhotoSelection::restore_albums(journal::Selection& s, const RawFiles& raws) {
    folder_path_ = s.folder_path;
    // The albums' photos take their raw files now; the strip's once their cells are in.
    for (const auto& album : s.album_data)
        for (const auto& p : album.photos)
            if (auto it = raws.find(p); it != raws.end())
                raw_files_[p] = it->second;
    for (const auto& row : s.album_rows)
        rows_("insert", "end", row);
    for (auto& album : s.album_data)
        albums_.set(album.name, std::move(album.photos));
    changed_();
}

void PhotoSelection::clear() {
    cleared_.reset(); // an earlier clearing can no longer be taken back
    rows_("delete", 0, "end");
    // What the window no longer shows is neither exported nor browsed.
    albums_ = AlbumData();
    photos_.clear();
    // The photos of a cleared window cannot go back anywhere.
    moves_.clear();
    raw_files_.clear();
}

void PhotoSelection::keep_cleared(ClearedSelection kept) {
    if (kept.selection.has_album_photo())
        cleared_ = std::move(kept);
}

std::optional<ClearedSelection> PhotoSelection::take_cleared() {
    if (!cleared_ || !moves_.empty())
        return std::nullopt;
    return std::exchange(cleared_, std::nullopt);
}

void PhotoSelection::take_back(journal::Selection& s) {
    if (folder_path_.empty())
        folder_path_ = s.folder_path; // no folder chosen since: the album folders stay put
    // The earlier rows, albums and photos come first, the new import's after them; an album made
    // since under an earlier name takes the earlier photos before its own.
    for (size_t row = 0; row < s.album_rows.size(); ++row)
        rows_("insert", row, s.album_rows[row]);
    AlbumData merged;
    for (auto& album : s.album_data)
        merged.set(album.name, std::move(album.photos));
    for (const auto& [name, photos] : albums_.entries()) {
        std::vector<std::string> joined =
            merged.contains(name) ? *merged.find(name) : std::vector<std::string>{};
        joined.insert(joined.end(), photos.begin(), photos.end());
        merged.set(name, std::move(joined));
    }
    albums_ = std::move(merged);
    for (auto& r : s.raw_files)
        raw_files_.emplace(std::move(r.photo), std::move(r.raw));
    photos_.insert(photos_.begin(), s.all_photoes.begin(), s.all_photoes.end());
}
