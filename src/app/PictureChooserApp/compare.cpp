// Comparing two photos side by side: c starts and ends it, and in it the browsing, zoom and
// number keys act on the panes.
#include "app/PictureChooserApp.h"

#include "widgets/ComparePanes.h"
#include "widgets/ImageCanvas.h"

#include <stdexcept>

void PictureChooserApp::toggle_compare() {
    if (compare_) {
        leave_compare();
        return;
    }
    ImageCanvas& v = *display_convas_;
    if (v.image_path().empty()) {
        bell();
        return;
    }
    v.cancle_play();
    try {
        compare_ = std::make_unique<ComparePanes>(*this, v);
    } catch (const std::invalid_argument&) {
        bell(); // no other photo to compare with
        return;
    }
    compared_over_ = v.image_path();
    v.on_full_arrived([this] {
        if (compare_)
            compare_->full_arrived();
    });
}

void PictureChooserApp::leave_compare() {
    if (!compare_)
        return;
    const std::string keeper = compare_->path(ComparePanes::Side::keeper);
    compare_.reset();
    display_convas_->on_full_arrived(nullptr);
    display_convas_->load_image(keeper);
}

void PictureChooserApp::put_compared_into_album(int k) {
    const auto side = compare_->focus();
    const auto index = selection_->put_into_album(compare_->path(side), k);
    if (!index) {
        bell();
        return;
    }
    if (!compare_->photo_left(side, *index))
        leave_compare(); // one photo left: nothing to compare it with
}

void PictureChooserApp::compare_yields_to_shown() {
    // Another photo shown in the viewer underneath (a cell pressed, Home/End, space, Down/Up):
    // compare ends and that photo stays, instead of the panes hiding it.
    if (!compare_ || display_convas_->image_path() == compared_over_)
        return;
    compare_.reset();
    display_convas_->on_full_arrived(nullptr);
}
