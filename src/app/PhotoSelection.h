// What the user has chosen: the photo list of the photo strip (all_photoes), the albums with
// their rows in the album list, the raw file of each photo that has one, the folder they came
// from, and the moves of photos between the strip and the albums with their undo. Every change
// goes through here and is told once it is made; the cells of the strips follow through Cells.
// GUI thread.
#pragma once

#include "app/AlbumData.h"
#include "app/Cells.h"
#include "app/ClearedSelection.h"
#include "app/MoveHistory.h"
#include "journal/selection.h"
#include "tk/widget.h"

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class PhotoSelection {
  public:
    // Photo path -> its raw file, for the photos shown from a JPEG that have one.
    using RawFiles = std::unordered_map<std::string, std::string>;

    // `photos` is the window's all_photoes, `rows` its album list. `changed` is called after
    // every change; `show_album` shows the selected row's album in the album strip.
    PhotoSelection(std::vector<std::string>& photos, const tk::Widget& rows, Cells& cells,
                   std::function<void()> changed, std::function<void()> show_album);
    PhotoSelection(const PhotoSelection&) = delete;
    PhotoSelection& operator=(const PhotoSelection&) = delete;

    const std::vector<std::string>& all_photoes() const { return photos_; }
    const AlbumData& album_data() const { return albums_; }
    // The moves that undo_move() can take back, newest last.
    const MoveHistory& moves() const { return moves_; }
    const std::string& folder_path() const { return folder_path_; }
    void set_folder_path(std::string folder) { folder_path_ = std::move(folder); }
    // The raw file of `photo`: the raw file that came with its JPEG as one photo, the photo
    // itself when it is a raw file alone, else empty.
    std::string raw_file(const std::string& photo) const;
    const RawFiles& raw_files() const { return raw_files_; }
    // The state the journal records, copied now.
    journal::Selection snapshot() const;

    // The selected row's text, if a row is selected; the number of rows.
    std::optional<std::string> selected_album() const;
    int row_count() const;
    // A new last row, selected; a name in use gets a second row for the same album.
    void create_album(const std::string& name);
    // The album editor's Rename and Delete (see PictureChooserApp).
    void rename_album(const std::string& new_name);
    void delete_album(const std::string& entry_text);
    // Selects the first row named `album`, unless a row of that name is selected already, and
    // shows the album; false when no row has that name.
    bool show_album_row(const std::string& album);

    // A release of the photo strip's `cell` (showing `photo`) over the viewer with `album`
    // selected; the same from the album strip.
    void drop_into_album(const std::string& album, const std::string& photo,
                         const std::shared_ptr<Thumbnail>& cell);
    void drop_back(const std::string& album, const std::string& photo,
                   const std::shared_ptr<Thumbnail>& cell);
    // Puts `photo` into the album of row `k` (from 1) as a drop would; returns the place it had
    // in all_photoes, or nothing (and no change) when there is no such row or it is not in the
    // strip.
    std::optional<size_t> put_into_album(const std::string& photo, int k);
    // Takes back the newest move, to the photo's old places on both sides; returns the photo,
    // or nothing when there is nothing to undo or its album has been deleted or renamed since.
    std::optional<std::string> undo_move();
    // Makes the newest move that undo took back once more (until a new move is made); returns
    // it with the places it took, or nothing when there is none or it cannot be made now.
    std::optional<PhotoMove> redo_move();
    // Photo-strip pixels kept by the moves follow a refined preview.
    void pixels_refined(const Cells::Pixels& from, const Cells::Pixels& to);

    // An import: `path` joins the end of all_photoes (its cell is the caller's), with its raw
    // file if it has one; tell changed() once a batch is in.
    void add_to_strip(const std::string& path, const std::string& raw);
    void changed() { changed_(); }
    // Takes the photo-strip cells of `path` that still show `preview` out of the strip and
    // all_photoes: its picture cannot be decoded. False when there were none.
    bool drop_unreadable(const std::string& path, const Cells::Pixels& preview);
    // A restore: the folder, the rows, the albums and the albums' raw files of `s`.
    void restore_albums(journal::Selection& s, const RawFiles& raws);

    // Empties the rows, the albums, the photo list and the moves (the cells are Cells').
    void clear();
    // What the last clearing took, for undo_clearing: kept when it held a photo in an album;
    // taken only while no move was made since.
    void keep_cleared(ClearedSelection kept);
    std::optional<ClearedSelection> take_cleared();
    // Puts a cleared selection's rows, albums and photos before those of the window now.
    void take_back(journal::Selection& s);

  private:
    friend struct TestAccess; // tests/support/test_access.h

    // Every move of a photo between the photo strip and an album goes through here: drops,
    // number keys and undo. `leaving` is the photo's cell on the side it leaves, and
    // `m.strip_index` or `m.album_index` its place in that side's list; the positions on the
    // joining side are clamped to its end. The album strip must show `m.album`. An undoable
    // move is remembered with the positions it ended up with.
    void move_photo(PhotoMove m, const std::shared_ptr<Thumbnail>& leaving, bool undoable,
                    bool redone = false);
    // Lets go of album-strip pixels of photos that are in no album any more.
    void forget_unused_album_pixels();
    void select_row(int row);

    std::vector<std::string>& photos_;
    const tk::Widget& rows_;
    Cells& cells_;
    std::function<void()> changed_;
    std::function<void()> show_album_;
    AlbumData albums_;
    MoveHistory moves_;
    // A move of the history made again from where the photo stands now: the reverse of one for
    // undo, the one itself for redo.
    enum class Replay { undo, redo };
    bool replay(PhotoMove& m, Replay how);
    RawFiles raw_files_;
    std::string folder_path_;
    std::optional<ClearedSelection> cleared_;
};
