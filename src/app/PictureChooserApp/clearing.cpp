// Clearing the window before an import, and doing so without losing what was chosen: the
// selection goes to selection.json.old and stays in memory, and Control-z right after the
// clearing brings it back.
#include "app/PictureChooserApp.h"

#include "app/JournalBinding.h"
#include "widgets/EditableListbox.h"
#include "widgets/ImageCanvas.h"

void PictureChooserApp::clean_all() {
    cells_->clear();
    editable_listbox_->nameEntry("delete", 0, "end");
    editable_listbox_->nameEntry("insert", 0, "");
    // The viewer forgets its photo too, so that no key acts on a photo it no longer shows.
    display_convas_->clear_picture();
    display_convas_->widget()("delete", "all");
    selection_->clear();
    // Their cells are gone: the refining of an earlier import has nothing left to do.
    import_->strip_emptied();
    selection_changed();
}

void PictureChooserApp::clean_all_keeping_selection() {
    ClearedSelection kept;
    kept.selection = selection_snapshot();
    cells_->keep(kept);
    // The journal on disk gets the selection as it is now, then goes aside.
    journal_->put_aside();
    clean_all();
    selection_->keep_cleared(std::move(kept));
}

bool PictureChooserApp::undo_clearing() {
    auto kept = selection_->take_cleared();
    if (!kept)
        return false;
    selection_->take_back(kept->selection);
    cells_->take_back(*kept);
    load_album_thumbnails();
    selection_changed();
    return true;
}
