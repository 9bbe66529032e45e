// Knowing where one is: the caption on the viewer, the frame on the shown photo's cell and the
// strip scrolled to it; Home and End; the key help; the keys given back to the window by Escape
// in the album name entry and by a press on a strip (the viewer's own press does so too).
#include "app/PictureChooserApp.h"

#include "widgets/AlbumRowNumbers.h"
#include "widgets/Caption.h"
#include "widgets/ControlFont.h"
#include "widgets/EditableListbox.h"
#include "widgets/HelpWindow.h"
#include "widgets/ImageCanvas.h"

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

void PictureChooserApp::build_navigation() {
    auto& in = interp_;
    caption_ = std::make_unique<Caption>(display_convas_->widget(), control_font(settings_));
    display_convas_->on_shown([this] { follow_shown(); });

    // The keys go back to the window, so that the number keys cull again.
    auto& to_window = commands_.emplace_back(
        in, tk::procedure([this](const std::vector<tk::Obj>&) { interp_.call("focus", "."); }));
    editable_listbox_->nameEntry.bind("<Key-Escape>", to_window);
    for (const auto* strip : {&thumbnail_canvas_, &thumbnail_cur_canvas_})
        strip->bind("<ButtonPress-1>", to_window);

    // While the entry has the keys, its ring and the caption say so: the number and arrow keys
    // then type into it instead of culling.
    auto& entry = editable_listbox_->nameEntry;
    entry.configure("-highlightthickness", 2, "-highlightcolor", typing_ring_colour);
    for (const bool focused : {true, false}) {
        auto& focus =
            commands_.emplace_back(in, tk::procedure([this, focused](const std::vector<tk::Obj>&) {
                                       typing_ = focused;
                                       follow_shown();
                                   }));
        entry.bind(focused ? "<FocusIn>" : "<FocusOut>", focus);
    }
}

void PictureChooserApp::keys_to_window() {
    if (alive_)
        interp_.call("focus", ".");
}

void PictureChooserApp::show_end_of_strip(bool last) {
    if (all_photoes_.empty()) {
        bell();
        return;
    }
    display_convas_->load_image(last ? all_photoes_.back() : all_photoes_.front());
}

void PictureChooserApp::show_help() {
    if (help_window_ && help_window_->is_open()) {
        help_window_->raise();
        return;
    }
    // The control font's family, small enough that the list fits beside the window.
    const int size = drawn_font_size(settings_.whole("text_size"));
    help_window_ = std::make_unique<HelpWindow>(
        interp_,
        tk::Obj::list(std::vector<tk::Obj>{settings_.text("text_font"),
                                           size > 0 ? std::min(size, 10) : size}),
        keys_->help_lines());
}

HelpWindow* PictureChooserApp::help_window() {
    return help_window_ && help_window_->is_open() ? help_window_.get() : nullptr;
}

void PictureChooserApp::follow_shown() {
    if (!caption_)
        return; // still building the window
    const std::string& shown = display_convas_->image_path();
    Whereabouts w;
    std::shared_ptr<Thumbnail> in_photos, in_album;
    if (!shown.empty()) {
        w.name = std::filesystem::path(shown).filename().string();
        w.locked = display_convas_->zoom_locked();
        // A raw file shown from its embedded preview says so, with the preview's size.
        if (auto preview = display_convas_->preview_size())
            w.note =
                "预览 " + std::to_string(preview->width) + "×" + std::to_string(preview->height);
        auto [cell, place] = cell_of(*photo_strip_, shown);
        if (cell) {
            in_photos = cell;
            w.k = place + 1;
            w.n = photo_strip_->shown().size();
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
            auto selected = selection_->selected_album();
            const std::vector<std::string>* photos =
                selected ? album_data().find(*selected) : nullptr;
            if (photos && holds(*photos)) {
                w.album = *selected;
            } else {
                photos = nullptr;
                for (const auto& [name, list] : album_data().entries())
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
                in_album = cell_of(*album_strip_, shown).first;
            }
        }
    }
    photo_strip_->mark(in_photos);
    album_strip_->mark(in_album);
    caption_->set(typing_ ? typing_caption : shown.empty() ? "" : Caption::text_for(w));
    // The strip scrolls when the photo shown, or the strip that holds it, changed: a strip the
    // user scrolled away stays where it is while the photo stays.
    const Thumbnail* cell = in_photos ? in_photos.get() : in_album.get();
    ThumbnailStrip* strip = in_photos ? photo_strip_.get() : album_strip_.get();
    if (shown == followed_photo_ && strip == followed_strip_)
        return;
    followed_photo_ = shown;
    followed_strip_ = cell ? strip : nullptr;
    if (cell)
        strip->see(*cell);
}

void PictureChooserApp::show_row_numbers() {
    if (!row_numbers_)
        return;
    const int rows = tk::to_int(interp_, album_listbox_("size"));
    std::vector<size_t> counts;
    for (int i = 0; i < rows; ++i) {
        const auto* photos = album_data().find(album_listbox_("get", i).str());
        counts.push_back(photos ? photos->size() : 0);
    }
    row_numbers_->update(counts);
}
