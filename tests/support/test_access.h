// What tests and benchmarks may change of the main window directly, to set up a state without
// going through an import or a drag: the one friend of PictureChooserApp, MainWindow and the
// classes the main window owns.
#pragma once

#include "app/PictureChooserApp.h"
#include "widgets/EditableListbox.h"
#include "widgets/ImageCanvas.h"
#include "widgets/SetDialog.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct TestAccess {
    static std::vector<std::string>& all_photoes(PictureChooserApp& app) {
        return app.all_photoes_;
    }
    static AlbumData& album_data(PictureChooserApp& app) { return app.selection_->albums_; }
    static std::string& folder_path(PictureChooserApp& app) { return app.selection_->folder_path_; }
    static std::vector<std::shared_ptr<Thumbnail>>& photo_frame_labels(PictureChooserApp& app) {
        return app.cells_->photo_cells_;
    }
    static std::unique_ptr<SetDialog>& login_window(PictureChooserApp& app) {
        return app.login_window_;
    }
    static std::unique_ptr<ImageCanvas>& display_convas(PictureChooserApp& app) {
        return app.display_convas_;
    }
    static std::unique_ptr<EditableListbox>& editable_listbox(PictureChooserApp& app) {
        return app.editable_listbox_;
    }
    static MoveHistory& moves(PictureChooserApp& app) { return app.selection_->moves_; }
    static std::string& settingsfile(PictureChooserApp& app) { return app.settingsfile_; }
    static settings::Record& settings0(PictureChooserApp& app) { return app.settings0_; }
};
