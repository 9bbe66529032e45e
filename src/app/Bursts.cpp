/*
 * Keeps what is known of each photo by path and, from that, splits a photo list into bursts.
 * learn() only gathers facts; regroup() turns them into bursts, each one's sharpest photo and
 * per-photo tables. place(), down() and up() read those results, so their indexes refer to the
 * list last given to regroup().
 */
#include "app/Bursts.h"

#include "imaging/sharpness.h"

#include <algorithm>

void Bursts::learn(const std::string& path, const imaging::FrameFacts& facts, bool replace) {
    auto& known = facts_[path];
    if (replace) {
        known = facts;
        return;
    }
    // A fact missing here leaves the earlier one: a later call with only a sharpness keeps the
    // time and hash.
    if (facts.time)
        known.time = facts.time;
    if (facts.hash)
        known.hash = facts.hash;
    if (facts.sharpness)
        known.sharpness = facts.sharpness;
}

void Bursts::forget() {
    // The bursts stay as they are until the next regroup().
    facts_.clear();
}

const imaging::FrameFacts* Bursts::facts(const std::string& path) const {
    auto it = facts_.find(path);
    return it == facts_.end() ? nullptr : &it->second;
}

bool Bursts::regroup(const std::vector<std::string>& photos) {
    std::vector<imaging::BurstFrame> frames(photos.size());
    std::vector<std::optional<float>> figures(photos.size());
    // A photo with no facts keeps its empty frame, so indexes still match `photos`.
    for (size_t i = 0; i < photos.size(); ++i)
        if (auto it = facts_.find(photos[i]); it != facts_.end()) {
            frames[i] = {it->second.time, it->second.hash};
            figures[i] = it->second.sharpness;
        }
    auto bursts = imaging::find_bursts(frames);
    std::vector<size_t> best(bursts.size(), npos);
    std::vector<size_t> burst_of(photos.size(), npos);
    for (size_t b = 0; b < bursts.size(); ++b)
        for (size_t i = bursts[b].first; i < bursts[b].first + bursts[b].size; ++i) {
            burst_of[i] = b;
            // Strictly greater: of equal figures the first photo wins. A burst without figures
            // keeps npos and adds nothing to `sharpest`.
            if (figures[i] && (best[b] == npos || *figures[i] > *figures[best[b]]))
                best[b] = i;
        }
    std::vector<size_t> sharpest;
    for (size_t s : best)
        if (s != npos)
            sharpest.push_back(s);
    // Compared before the moves below overwrite the old state. A changed figure alone does not
    // count, though it is stored.
    const bool changed = bursts != bursts_ || sharpest != sharpest_;
    bursts_ = std::move(bursts);
    sharpest_ = std::move(sharpest);
    burst_of_ = std::move(burst_of);
    figures_ = std::move(figures);
    return changed;
}

std::optional<Bursts::Place> Bursts::place(size_t index) const {
    if (index >= burst_of_.size() || burst_of_[index] == npos)
        return std::nullopt;
    const imaging::Burst& b = bursts_[burst_of_[index]];
    // Counted from 1: index 5 in a burst of 3 starting at 4 is 2 of 3.
    Place p{index - b.first + 1, b.size, std::nullopt};
    std::optional<float> best;
    for (size_t i = b.first; i < b.first + b.size; ++i)
        if (figures_[i] && (!best || *figures_[i] > *best))
            best = figures_[i];
    if (figures_[index] && best)
        p.sharpness = imaging::sharpness_percent(*figures_[index], *best);
    return p;
}

std::optional<size_t> Bursts::down(size_t shown) const {
    // The binary search needs bursts_ in ascending order of `first`. With bursts starting at 2 and
    // 10, 2 leads to 10, and 10 to nothing.
    auto it = std::upper_bound(bursts_.begin(), bursts_.end(), shown,
                               [](size_t i, const imaging::Burst& b) { return i < b.first; });
    if (it == bursts_.end())
        return std::nullopt;
    return it->first;
}

std::optional<size_t> Bursts::up(size_t shown) const {
    // From inside a burst, its own start comes first: with bursts of 3 at 2 and 10, 12 leads to
    // 10, then 10 to 2.
    if (shown < burst_of_.size() && burst_of_[shown] != npos) {
        const size_t first = bursts_[burst_of_[shown]].first;
        if (first != shown)
            return first;
    }
    // The last burst that starts before the photo shown (and so ends before it, or holds it).
    auto it = std::lower_bound(bursts_.begin(), bursts_.end(), shown,
                               [](const imaging::Burst& b, size_t i) { return b.first < i; });
    if (it == bursts_.begin())
        return std::nullopt;
    return std::prev(it)->first;
}
