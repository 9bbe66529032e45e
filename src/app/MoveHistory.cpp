#include "app/MoveHistory.h"

void MoveHistory::push(PhotoMove move) {
    if (capacity_ == 0)
        return;
    if (moves_.size() == capacity_)
        moves_.pop_front();
    moves_.push_back(std::move(move));
    if (moves_.size() > with_pixels_)
        moves_[moves_.size() - 1 - with_pixels_].strip_pixels.reset();
}

std::optional<PhotoMove> MoveHistory::pop() {
    if (moves_.empty())
        return std::nullopt;
    PhotoMove move = std::move(moves_.back());
    moves_.pop_back();
    return move;
}
