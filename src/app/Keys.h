// The main window's keys: one table of {Tk events, action, the key as the help names it, what it
// does}, from which the bindings on the main window, their dispatch and the key help are made.
#pragma once

#include "tk/interp.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A key press as the dispatch hands it to an action: the row's first event and the window that
// had the focus.
struct KeyPress {
    std::string event;
    std::string focus;
};

struct KeyRow {
    // Tk event patterns bound on the main window; each runs `action`.
    std::vector<std::string> events;
    // The key help's line: rows with the same `keys` share one line (Left and Right, 1 … 9).
    std::string keys;
    std::string help;
    std::function<void(const KeyPress&)> action;
};

class Keys {
  public:
    // `ignored(focus)` says when the keys must not act (typing an album name).
    Keys(tk::Interp& in, std::vector<KeyRow> rows, std::function<bool(const std::string&)> ignored);
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

    // Binds every row's events on the main window.
    void bind();
    // The key help's lines {keys, help}, one for each distinct `keys`, in table order.
    std::vector<std::pair<std::string, std::string>> help_lines() const;
    const std::vector<KeyRow>& rows() const { return rows_; }

  private:
    void dispatch(size_t row, const std::string& focus);

    tk::Interp& in_;
    std::vector<KeyRow> rows_;
    std::function<bool(const std::string&)> ignored_;
    tk::Command command_;
};
