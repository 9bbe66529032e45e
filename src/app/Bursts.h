// The photo strip's bursts and the sharpest frame of each, kept up to date as the workers
// measure cells and as photos leave the strip and come back. It only advises: nothing here
// moves, hides or chooses a photo, and nothing of it is journalled (it is measured again).
#pragma once

#include "imaging/bursts.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class Bursts {
  public:
    // What a worker found of the photo at `path`. With `replace` (an import, which reads the
    // file anew) it is all that is known; else a fact it did not find leaves the one known.
    void learn(const std::string& path, const imaging::FrameFacts& facts, bool replace = false);
    // Forgets every photo (the window was cleared).
    void forget();
    // The facts known of `path`, or nothing.
    const imaging::FrameFacts* facts(const std::string& path) const;

    // Groups `photos` (the photo strip, in its order) anew. True when the bursts or their
    // sharpest frames changed since the last grouping.
    bool regroup(const std::vector<std::string>& photos);

    const std::vector<imaging::Burst>& bursts() const { return bursts_; }
    // The place in the strip of each burst's sharpest frame, for the bursts with a measured one.
    const std::vector<size_t>& sharpest() const { return sharpest_; }

    // Where the photo at strip place `index` stands in its burst.
    struct Place {
        size_t k = 0; // from 1
        size_t n = 0;
        std::optional<int> sharpness; // against the burst's sharpest frame, which is 100
    };
    std::optional<Place> place(size_t index) const;

    // Down: the first photo of the next burst after the photo at `shown`. Up: the first photo of
    // its own burst when it is another of its frames, else the first of the previous burst.
    // Nothing when there is no burst that way.
    std::optional<size_t> down(size_t shown) const;
    std::optional<size_t> up(size_t shown) const;

  private:
    std::unordered_map<std::string, imaging::FrameFacts> facts_;
    std::vector<imaging::Burst> bursts_;
    std::vector<size_t> sharpest_; // one per burst; npos when none of its frames is measured
    std::vector<size_t> burst_of_; // per strip place, the burst index or npos
    std::vector<std::optional<float>> figures_; // per strip place
    static constexpr size_t npos = static_cast<size_t>(-1);
};
