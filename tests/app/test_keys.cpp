// The key table against what Tk has bound on the main window and what the key help shows.
#include "app_fixture.h"

#include "widgets/HelpWindow.h"
#include "widgets/ImageCanvas.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace {

using KeyTableTest = AppTest;

TEST_F(KeyTableTest, EveryBoundKeyHasAHelpLineAndEveryHelpLineABinding) {
    const auto& rows = app->keys().rows();
    const auto lines = app->keys().help_lines();
    auto has_line = [&](const std::string& keys) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const auto& l) { return l.first == keys && !l.second.empty(); });
    };
    // Every key bound on the main window runs a row of the table, and that row has its line.
    std::set<size_t> bound_rows;
    for (const auto& pattern : tk::to_list(in(), in().call("bind", "."))) {
        // Tk lists a plain key as "r"; <Destroy> and <Button-3> are no keys.
        const std::string p = pattern.str();
        if (p.find("Destroy") != std::string::npos || p.find("Button") != std::string::npos)
            continue;
        SCOPED_TRACE(pattern.str());
        std::istringstream script(in().call("bind", ".", pattern).str());
        std::string command;
        size_t row = rows.size();
        script >> command >> row;
        ASSERT_LT(row, rows.size());
        EXPECT_TRUE(has_line(rows[row].keys));
        bound_rows.insert(row);
    }
    // Every row, so every help line, is bound, under each of its events.
    for (size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(rows[row].keys);
        EXPECT_TRUE(bound_rows.count(row));
        for (const auto& event : rows[row].events)
            EXPECT_NE(in().call("bind", ".", event).str(), "") << event;
    }
    for (const auto& [keys, help] : lines)
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const KeyRow& r) {
            return r.keys == keys;
        })) << keys;
    // The lines outside the table name what is bound elsewhere: Escape on the name entry.
    EXPECT_EQ(HelpWindow::other_lines().front().first, "Escape");
}

TEST_F(KeyTableTest, TheHelpWindowShowsEachLineOfTheTableOnce) {
    const std::string viewer = app->display_convas().widget().path();
    in().call("focus", "-force", viewer);
    in().update();
    in().call("event", "generate", viewer, "<Key-F1>");
    ASSERT_TRUE(wait_for([&] { return app->help_window() != nullptr; }, 5));
    std::vector<std::string> texts;
    std::function<void(const std::string&)> collect = [&](const std::string& w) {
        for (auto& c : tk::to_list(in(), in().call("winfo", "children", w))) {
            if (in().call("winfo", "class", c).str() == "Label")
                texts.push_back(in().call(c, "cget", "-text").str());
            collect(c.str());
        }
    };
    collect(app->help_window()->widget().path());
    for (const auto& [keys, help] : app->keys().help_lines()) {
        SCOPED_TRACE(keys);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), keys), 1);
        EXPECT_NE(std::find(texts.begin(), texts.end(), help), texts.end());
    }
}

} // namespace
