#include "app/PictureChooserApp.h"

void PictureChooserApp::generate_xlsx() {}
