// Culling from the keyboard: a number key puts the shown photo into an album and moves on;
// undo takes the newest move between the photo strip and an album back.
#include "app/PictureChooserApp.h"

#include "widgets/ImageCanvas.h"

void PictureChooserApp::bell() {
    interp_.call("bell");
}

void PictureChooserApp::put_shown_into_album(int k) {
    const auto index = selection_->put_into_album(display_convas_->image_path(), k);
    if (!index) {
        bell();
        return;
    }
    // The photo that followed it, else the one before, else none.
    const auto& photos = all_photoes();
    if (*index < photos.size())
        display_convas_->load_image(photos[*index]);
    else if (*index > 0)
        display_convas_->load_image(photos[*index - 1]);
    else
        display_convas_->clear_picture();
}

void PictureChooserApp::undo_move() {
    if (undo_clearing())
        return;
    if (auto photo = selection_->undo_move())
        display_convas_->load_image(*photo);
    else
        bell();
}
