/*
 * Three album operations with empty bodies, so calling them changes nothing.
 */
#include "app/PictureChooserApp.h"

void PictureChooserApp::create_album() {}
void PictureChooserApp::load_album_thumbnails() {}
void PictureChooserApp::add_thumbnail_to_frame(const std::string&) {}
