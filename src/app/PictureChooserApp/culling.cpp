// Culling from the keyboard: a number key puts the shown photo into an album and moves on;
// undo takes the newest move between the photo strip and an album back, redo makes it again.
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

void PictureChooserApp::redo_move() {
    auto m = selection_->redo_move();
    if (!m) {
        bell();
        return;
    }
    if (!m->by_key) {
        display_convas_->load_image(m->photo);
        return;
    }
    // As the number key did: the photo that followed it, else the one before, else none.
    const auto& photos = all_photoes();
    if (m->strip_index < photos.size())
        display_convas_->load_image(photos[m->strip_index]);
    else if (m->strip_index > 0)
        display_convas_->load_image(photos[m->strip_index - 1]);
    else
        display_convas_->clear_picture();
}
