// A stale album copy that could not be removed reaches the user in the export's notes, its file
// on a line of its own, instead of a line on standard error only.
#include "export/messages.h"

#include <gtest/gtest.h>

namespace {

TEST(StaleCopies, ACopyThatCouldNotBeRemovedIsNamedInTheNotes) {
    exporting::Report r;
    const std::string file = "/photos/A/p1.JPG";
    r.stale_copies.push_back(
        base::Error("cannot remove the stale album copy", file, "Operation not permitted").what());
    const auto notes = exporting::messages::notes(r);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("\n" + file + "\n"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find("Operation not permitted"), std::string::npos) << notes[0];
    EXPECT_NE(exporting::messages::done(r, "out.xlsx").find(notes[0]), std::string::npos);
}

} // namespace
