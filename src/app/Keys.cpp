/*
 * Turns the key table into Tk bindings that all run one command with a row number and the window
 * that got the event, so a row must keep its place once bound.
 */
#include "app/Keys.h"

#include <algorithm>

Keys::Keys(tk::Interp& in, std::vector<KeyRow> rows,
           std::function<bool(const std::string&)> ignored)
    : in_(in), rows_(std::move(rows)), ignored_(std::move(ignored)) {
    command_ = tk::Command(in_, tk::procedure([this](const std::vector<tk::Obj>& a) {
                               tk::check_args(a, 2, "row window");
                               dispatch(static_cast<size_t>(tk::to_int(in_, a[0])), a[1].str());
                           }));
}

void Keys::bind() {
    for (size_t row = 0; row < rows_.size(); ++row)
        for (const auto& event : rows_[row].events)
            in_.call("bind", ".", event, command_.script(std::to_string(row) + " %W"));
}

void Keys::dispatch(size_t row, const std::string& focus) {
    if (row >= rows_.size() || ignored_(focus))
        return;
    const KeyRow& r = rows_[row];
    // bind() makes no binding for a row without events, so front() has one to give here.
    r.action({r.events.front(), focus});
}

std::vector<std::pair<std::string, std::string>> Keys::help_lines() const {
    std::vector<std::pair<std::string, std::string>> lines;
    // Of the rows that share `keys`, the first gives the help text.
    for (const auto& r : rows_)
        if (std::none_of(lines.begin(), lines.end(),
                         [&](const auto& line) { return line.first == r.keys; }))
            lines.emplace_back(r.keys, r.help);
    return lines;
}
