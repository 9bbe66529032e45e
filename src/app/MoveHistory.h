// The moves of photos between the photo strip and the albums, newest last, for undo, and the
// moves undone since the last new one, for redo.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One photo going from the photo strip into an album or back. The positions are where the
// photo stood on each side, before the move on the side it left and after it on the side it
// joined: its index in all_photoes, its place in the photo strip (the two differ once one of
// two copies of a photo has been dropped: the drop takes the first copy out of all_photoes
// and the pressed one out of the strip), and its index in the album's list.
struct PhotoMove {
    std::string photo;
    std::string album;
    bool into_album = true; // false: from the album back to the photo strip
    // -1: at the end.
    size_t strip_index = static_cast<size_t>(-1);
    size_t thumb_index = static_cast<size_t>(-1);
    size_t album_index = static_cast<size_t>(-1);
    // The photo-strip thumbnail's pixels while the photo is in an album, so that taking it back
    // needs no decode; may be null.
    std::shared_ptr<const std::vector<unsigned char>> strip_pixels = nullptr;
    // Made by a number key, which shows the next photo: so does its redo.
    bool by_key = false;
};

class MoveHistory {
  public:
    // Keeps the newest `capacity` moves; older ones can no longer be undone. Only the newest
    // `with_pixels` keep their thumbnail pixels (about 30 KB each).
    explicit MoveHistory(size_t capacity = 1000, size_t with_pixels = 100)
        : capacity_(capacity), with_pixels_(with_pixels) {}

    // A move the user made: the moves undone before it can no longer be redone.
    void push(PhotoMove move);
    // A move redone: the other undone moves stay redoable.
    void push_redone(PhotoMove move);
    // Takes the newest move off the history, or nothing when it is empty.
    std::optional<PhotoMove> pop();
    // A move taken back by undo, as it was made, for redo; the newest is redone first.
    void push_undone(PhotoMove move);
    std::optional<PhotoMove> pop_undone();
    void clear() {
        moves_.clear();
        undone_.clear();
    }
    // Thumbnail pixels `from` become `to` wherever a move keeps them (a preview refined).
    void replace_pixels(const std::shared_ptr<const std::vector<unsigned char>>& from,
                        const std::shared_ptr<const std::vector<unsigned char>>& to);
    size_t size() const { return moves_.size(); }
    bool empty() const { return moves_.empty(); }
    size_t capacity() const { return capacity_; }

  private:
    size_t capacity_;
    size_t with_pixels_;
    std::deque<PhotoMove> moves_;
    std::vector<PhotoMove> undone_; // at most capacity_: each came off moves_
};
