/*
 * Asks where to save, gathers the albums, folder and sound setting into a request, and has the
 * workbook written on the calling thread. An empty path returns false before anything is gathered;
 * a failure is shown in a dialog and then rethrown, so false never stands for an error.
 */
#include "app/PictureChooserApp.h"

#include "export/workbook.h"
#include "tk/dialogs.h"

#include <iostream>

namespace {

const char* const failed_title = "导出失败";
const char* const failed_text = "选片结果没有导出：\n";
const char* const renamed_title = "导出完成";
const char* const renamed_text =
    "同一相册中有同名的照片，以下副本改用了带编号的名称，没有互相覆盖：\n";
// A message box taller than the screen hides its own OK button.
constexpr size_t renamed_shown = 20;

// Shows the watch cursor over the main window while the export runs on the GUI thread, and
// puts the previous cursor back however the export ends.
class BusyCursor {
  public:
    // Reads the old cursor before the body replaces it; root is held by reference and must outlive
    // this object.
    explicit BusyCursor(const tk::Widget& root) : root_(root), saved_(root.cget("-cursor")) {
        root_.configure("-cursor", "watch");
        // The export keeps the event loop from running, so the new cursor has to be flushed to the
        // screen now.
        root_.interp().call("update", "idletasks");
    }
    ~BusyCursor() {
        // This may run while a failed export unwinds, when an escaping exception would terminate
        // the program.
        try {
            root_.configure("-cursor", saved_);
        } catch (const std::exception& e) {
            std::cerr << "cannot restore the cursor: " << e.what() << std::endl;
        }
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

  private:
    const tk::Widget& root_;
    std::string saved_;
};

std::string renamed_message(const std::vector<std::string>& renamed) {
    std::string text = renamed_text;
    for (size_t i = 0; i < renamed.size() && i < renamed_shown; ++i)
        text += "\n" + renamed[i];
    // With 23 names, 20 are listed and this line gives the total, 23, not the 3 left out.
    if (renamed.size() > renamed_shown)
        text += "\n……共 " + std::to_string(renamed.size()) + " 个";
    return text;
}

} // namespace

bool PictureChooserApp::generate_xlsx() {
    const std::string xlsx_path = tk::dialogs::asksaveasfilename(interp_, ".xlsx");
    if (xlsx_path.empty())
        return false;

    exporting::Request request;
    for (const auto& [name, photos] : album_data.entries())
        request.albums.push_back({name, photos});
    request.folder_path = folder_path;
    request.sound_on = settings.flag("sound_on");
    request.xlsx_path = xlsx_path;

    exporting::Report report;
    try {
        // Scoped to the try block, so the cursor is put back before either dialog below opens.
        BusyCursor busy(root);
        report = exporting::write_selection(request, std::cout);
    } catch (const std::exception& e) {
        tk::dialogs::showerror(interp_, failed_title, failed_text + std::string(e.what()));
        throw;
    }
    if (!report.renamed_copies.empty())
        tk::dialogs::showinfo(interp_, renamed_title, renamed_message(report.renamed_copies));
    return true;
}
