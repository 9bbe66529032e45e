/*
 * Holds fitted pictures in a list with one entry per path, so a photo fitted to another canvas
 * size displaces its earlier fit.
 */
#include "imaging/held_pictures.h"

#include "base/tuning.h"

#include <algorithm>

namespace imaging {

void HeldPictures::keep(Picture picture) {
    std::erase_if(pictures_, [&](const Picture& p) { return p.path == picture.path; });
    pictures_.push_front(std::move(picture));
    // The erase above leaves at most one entry too many, so a single pop_back is enough.
    if (pictures_.size() > tuning::viewer_held_pictures)
        pictures_.pop_back();
}

std::optional<HeldPictures::Picture> HeldPictures::find(const std::string& path, int W,
                                                        int H) const {
    auto it = std::find_if(pictures_.begin(), pictures_.end(), [&](const Picture& p) {
        return p.path == path && p.W == W && p.H == H;
    });
    // A stale entry is passed over, not removed; it stays until keep replaces or evicts it.
    if (it == pictures_.end() || base::FileStamp::of(path) != it->stamp)
        return std::nullopt;
    return *it;
}

void HeldPictures::make_exact(const std::string& path, const base::FileStamp& stamp,
                              const cv::Mat& fitted) {
    for (auto& p : pictures_)
        if (p.path == path && p.stamp == stamp && p.fitted.size() == fitted.size()) {
            // Rebinds the Mat without writing pixels, so copies find returned earlier still show
            // the approximate picture.
            p.fitted = fitted;
            p.approximate = false;
        }
}

} // namespace imaging
