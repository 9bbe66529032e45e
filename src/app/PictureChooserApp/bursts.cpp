// The photo strip's bursts on screen: a band under the cells of each, a mark on its sharpest
// frame, and Down and Up from burst to burst. They only advise; nothing is moved or chosen.
#include "app/PictureChooserApp.h"

#include "widgets/ImageCanvas.h"

#include <algorithm>

bool PictureChooserApp::regroup_bursts() {
    if (!photo_strip_ || !bursts_.regroup(all_photoes_))
        return false;
    std::vector<ThumbnailStrip::Band> bands;
    int colour = 0;
    for (const auto& b : bursts_.bursts()) {
        bands.push_back({b.first, b.size, colour});
        colour ^= 1; // neighbouring bursts never share a colour
    }
    photo_strip_->set_bands(bands);
    photo_strip_->set_suggested(bursts_.sharpest());
    return true;
}

void PictureChooserApp::show_burst(bool down) {
    ImageCanvas& v = *display_convas_;
    const auto it = std::find(all_photoes_.begin(), all_photoes_.end(), v.image_path());
    std::optional<size_t> to;
    if (it != all_photoes_.end()) {
        const auto shown = static_cast<size_t>(it - all_photoes_.begin());
        to = down ? bursts_.down(shown) : bursts_.up(shown);
    }
    if (!to) {
        down ? v.next_image() : v.pre_image();
        return;
    }
    v.load_image(all_photoes_[*to]);
}
