/*
 * Opens a toplevel window under the application's root when constructed and destroys that window
 * when cancelled.
 */
#include "widgets/Settingpanel.h"

#include "app/PictureChooserApp.h"

SetDialog::SetDialog(PictureChooserApp& parent_) : parent(parent_) {
    top_ = tk::Widget::create(parent.interp(), "toplevel", parent.root);
}
SetDialog::~SetDialog() = default;
void SetDialog::update_settings() {}
void SetDialog::cancel_settings() {
    top_.destroy();
}
