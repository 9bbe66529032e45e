/*
 * Keeps the moves made and the moves undone as two stacks, newest at the back; a new move empties
 * the second, while a redone one passes the same limits and leaves it alone.
 */
#include "app/MoveHistory.h"

void MoveHistory::push(PhotoMove move) {
    undone_.clear();
    push_redone(std::move(move));
}

void MoveHistory::push_redone(PhotoMove move) {
    if (capacity_ == 0)
        return;
    if (moves_.size() == capacity_)
        moves_.pop_front();
    moves_.push_back(std::move(move));
    // A push carries at most one move past the limit, so one reset is enough: with 101 moves and
    // with_pixels_ 100, index 0 loses its pixels.
    if (moves_.size() > with_pixels_)
        moves_[moves_.size() - 1 - with_pixels_].strip_pixels.reset();
}

void MoveHistory::replace_pixels(const std::shared_ptr<const std::vector<unsigned char>>& from,
                                 const std::shared_ptr<const std::vector<unsigned char>>& to) {
    // Matches by pointer, not by content.
    for (auto& m : moves_)
        if (m.strip_pixels && m.strip_pixels == from)
            m.strip_pixels = to;
    for (auto& m : undone_)
        if (m.strip_pixels && m.strip_pixels == from)
            m.strip_pixels = to;
}

std::optional<PhotoMove> MoveHistory::pop() {
    if (moves_.empty())
        return std::nullopt;
    PhotoMove move = std::move(moves_.back());
    moves_.pop_back();
    return move;
}

void MoveHistory::push_undone(PhotoMove move) {
    undone_.push_back(std::move(move));
}

std::optional<PhotoMove> MoveHistory::pop_undone() {
    if (undone_.empty())
        return std::nullopt;
    PhotoMove move = std::move(undone_.back());
    undone_.pop_back();
    return move;
}
