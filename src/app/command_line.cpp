/*
 * Reads the arguments in one pass from left to right and builds the help text; the first help
 * request or mistake ends the pass, so `a b --help` is reported as wrong, not answered with help.
 */
#include "app/command_line.h"

namespace app {

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    bool options = true;
    for (const auto& a : args) {
        if (options && a == "--") {
            // Only the first `--` is dropped; a second one is taken as a folder name.
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            line.action = CommandLine::Action::help;
            // A folder read before this stays in the result, so callers must look at the action
            // first.
            return line;
        } else if (options && a.size() > 1 && a[0] == '-') {
            // The size test lets a lone `-` through as a folder name.
            line.action = CommandLine::Action::wrong;
            line.problem = "unknown option " + a;
            return line;
        } else if (line.folder.empty() && !a.empty()) {
            line.folder = a;
        } else {
            line.action = CommandLine::Action::wrong;
            line.problem = "only one folder can be opened";
            return line;
        }
    }
    return line;
}

std::string usage(const std::string& program) {
    return "Usage: " + program +
           " [FOLDER]\n"
           "Choose photos into albums and export the choice as an .xlsx workbook.\n"
           "\n"
           "  FOLDER      open this folder of photos at start, as the menu's 打开相片 does\n"
           "              (after the offer of an earlier selection, if one is shown, is answered)\n"
           "  -h, --help  print this text and exit\n"
           "\n"
           "Settings are read from settings.json in the working folder (or beside the program).\n";
}

} // namespace app
