#include "app/PictureChooserApp.h"

void PictureChooserApp::load_all_photo() {}
void PictureChooserApp::load_all_thumbnails() {}
void PictureChooserApp::clean_all() {}
void PictureChooserApp::add_thumbnail(const std::string&) {}
void PictureChooserApp::join_imports() {}
