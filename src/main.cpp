// Program entry: builds the main window, runs the event loop, and waits for imports to end.
#include "app/PictureChooserApp.h"
#include "settings/convert.h"
#include "tk/dialogs.h"

#include <iostream>
#include <memory>

namespace {

// A settings file that cannot be used ends start-up: say so on standard error and, when a
// display is there, in a message box, so a user who started the program from a menu sees it.
void report_startup_error(const std::string& message) {
    std::cerr << settings::name() << ": " << message << std::endl;
    try {
        tk::Interp in;
        in.call("wm", "withdraw", ".");
        tk::dialogs::showerror(in, settings::name(), "程序无法启动：\n" + message);
    } catch (const std::exception&) {
        // No display: standard error is all there is.
    }
}

} // namespace

int main() {
    std::unique_ptr<PictureChooserApp> app;
    try {
        app = std::make_unique<PictureChooserApp>();
    } catch (const std::exception& e) {
        report_startup_error(e.what());
        return 1;
    }
    app->mainloop();
    return 0;
}
