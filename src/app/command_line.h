// What the program was asked for on its command line.
#pragma once

#include <string>
#include <vector>

namespace app {

struct CommandLine {
    enum class Action { run, help, wrong };
    Action action = Action::run;
    std::string folder;  // to open at start; empty for none
    std::string problem; // for Action::wrong: what was not understood
};

// Reads the arguments after the program's name: `--help`/`-h`, at most one folder, `--` ends
// the options (so a folder named "-x" can be given).
CommandLine parse_command_line(const std::vector<std::string>& args);

// The text `--help` prints; `program` is the name the program was started by.
std::string usage(const std::string& program);

} // namespace app
