#include "app/PictureChooserApp.h"

void PictureChooserApp::start_drag(const PointerEvent&, const std::string&) {}
void PictureChooserApp::drop(const PointerEvent&, const std::shared_ptr<Thumbnail>&) {}
void PictureChooserApp::start_drag_album(const PointerEvent&, const std::string&) {}
void PictureChooserApp::drop_album(const PointerEvent&, const std::shared_ptr<Thumbnail>&) {}
