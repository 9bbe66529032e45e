// Program entry: builds the main window, runs the event loop, and waits for imports to end.
#include "app/PictureChooserApp.h"
#include "app/command_line.h"
#include "base/diagnostics.h"
#include "settings/convert.h"
#include "tk/dialogs.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A settings file that cannot be used ends start-up: say so on standard error and, when a
// display is there, in a message box, so a user who started the program from a menu sees it.
void report_startup_error(const std::string& message) {
    base::diagnose(settings::name(), message);
    try {
        tk::Interp in;
        in.call("wm", "withdraw", ".");
        tk::dialogs::showerror(in, settings::name(), "程序无法启动：\n" + message);
    } catch (const std::exception&) {
        // No display: standard error is all there is.
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string program = argc > 0 && argv[0][0] ? argv[0] : "picture-chooser";
    program = program.substr(program.rfind('/') + 1);
    const app::CommandLine line =
        app::parse_command_line(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (line.action == app::CommandLine::Action::help) {
        std::cout << app::usage(program);
        return 0;
    }
    if (line.action == app::CommandLine::Action::wrong) {
        std::cerr << program << ": " << line.problem << "\n" << app::usage(program);
        return 2;
    }
    std::unique_ptr<PictureChooserApp> app;
    try {
        app = std::make_unique<PictureChooserApp>();
    } catch (const std::exception& e) {
        report_startup_error(e.what());
        return 1;
    }
    if (!line.folder.empty()) {
        std::error_code ec;
        const auto folder = std::filesystem::absolute(line.folder, ec);
        app->open_at_start(ec ? line.folder : folder.string());
    }
    app->mainloop();
    return 0;
}
