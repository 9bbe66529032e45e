// Knowing where one is: the caption on the viewer, the frame on the shown photo's cell and the
// strip scrolled to it; Home and End; the key help; the keys given back to the window by Escape
// in the album name entry and by a press on a strip (the viewer's own press does so too).
#include "app/Navigation.h"

#include "widgets/Caption.h"
#include "widgets/ControlFont.h"
#include "widgets/HelpWindow.h"
#include "widgets/ImageCanvas.h"
#include "widgets/MainWindow.h"

#include <algorithm>
#include <filesystem>

namespace {

// The first cell of `strip` that shows `path`, with its place (from 0).
std::pair<std::shared_ptr<Thumbnail>, size_t> cell_of(const ThumbnailStrip& strip,
                                                      const std::string& path) {
    const auto& shown = strip.shown();
    auto it = std::find_if(shown.begin(), shown.end(),
                           [&](const auto& t) { return t->image_path() == path; });
    if (it == shown.end())
        return {nullptr, 0};
    return {*it, static_cast<size_t>(it - shown.begin())};
}

} // namespace

Navigation::Navigation(MainWindow& window, ImageCanvas& viewer, const PhotoSelection& selection,
                       Cells& cells, const Bursts& bursts)
    : window_(window), viewer_(viewer), selection_(selection), cells_(cells), bursts_(bursts),
      caption_(std::make_unique<Caption>(viewer.widget(), control_font(window.settings()))) {}

Navigation::~Navigation() = default;

bool Navigation::show_end_of_strip(bool last) {
    const auto& photos = selection_.all_photoes();
    if (photos.empty())
        return false;
    viewer_.load_image(last ? photos.back() : photos.front());
    return true;
}

void Navigation::show_help(HelpWindow::Lines lines) {
    if (help_window_ && help_window_->is_open()) {
        help_window_->raise();
        return;
    }
    // The control font's family, small enough that the list fits beside the window.
    const auto& settings = window_.settings();
    const int size = drawn_font_size(settings.whole("text_size"));
    help_window_ = std::make_unique<HelpWindow>(
        window_.interp(),
        tk::Obj::list(
            std::vector<tk::Obj>{settings.text("text_font"), size > 0 ? std::min(size, 10) : size}),
        std::move(lines));
}

HelpWindow* Navigation::help_window() const {
    return help_window_ && help_window_->is_open() ? help_window_.get() : nullptr;
}

void Navigation::follow_shown() {
    const std::string& shown = viewer_.image_path();
    Whereabouts w;
    std::shared_ptr<Thumbnail> in_photos, in_album;
    if (!shown.empty()) {
        w.name = std::filesystem::path(shown).filename().string();
        w.locked = viewer_.zoom_locked();
        // A raw file shown from its embedded preview says so, with the preview's size.
        if (auto preview = viewer_.preview_size())
            w.note =
                "预览 " + std::to_string(preview->width) + "×" + std::to_string(preview->height);
        auto [cell, place] = cell_of(cells_.photo_strip(), shown);
        if (cell) {
            in_photos = cell;
            w.k = place + 1;
            w.n = cells_.photo_strip().shown().size();
            if (auto frame = bursts_.place(place)) {
                w.burst_k = frame->k;
                w.burst_n = frame->n;
                w.sharpness = frame->sharpness;
            }
        } else {
            // The album the album strip shows, else the first that holds the photo.
            auto holds = [&](const std::vector<std::string>& photos) {
                return std::find(photos.begin(), photos.end(), shown) != photos.end();
            };
            auto selected = selection_.selected_album();
            const std::vector<std::string>* photos =
                selected ? selection_.album_data().find(*selected) : nullptr;
            if (photos && holds(*photos)) {
                w.album = *selected;
            } else {
                photos = nullptr;
                for (const auto& [name, list] : selection_.album_data().entries())
                    if (holds(list)) {
                        w.album = name;
                        photos = &list;
                        break;
                    }
            }
            if (photos) {
                w.k = static_cast<size_t>(std::find(photos->begin(), photos->end(), shown) -
                                          photos->begin()) +
                      1;
                w.n = photos->size();
                in_album = cell_of(cells_.album_strip(), shown).first;
            }
        }
    }
    cells_.photo_strip().mark(in_photos);
    cells_.album_strip().mark(in_album);
    caption_->set(typing_ ? typing_caption : shown.empty() ? "" : Caption::text_for(w));
    // The strip scrolls when the photo shown, or the strip that holds it, changed: a strip the
    // user scrolled away stays where it is while the photo stays.
    const Thumbnail* cell = in_photos ? in_photos.get() : in_album.get();
    ThumbnailStrip* strip = in_photos ? &cells_.photo_strip() : &cells_.album_strip();
    if (shown == followed_photo_ && strip == followed_strip_)
        return;
    followed_photo_ = shown;
    followed_strip_ = cell ? strip : nullptr;
    if (cell)
        strip->see(*cell);
}
