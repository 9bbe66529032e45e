// The one error shape: what failed, on which file, and the system's or library's own reason.
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

// Builds errors from an action, a file and a reason, checks the joined text of what() and the
// three parts kept apart, then does the same for an error number.
TEST(ErrorShape, WhatNamesTheActionTheFileAndTheReasonLeavingOutWhatIsEmpty) {
    struct Case {
        const char* action;
        const char* file;
        const char* reason;
        const char* what;
    };
    // An empty part takes its punctuation with it: no quotes without a file, and no colon unless
    // text stands on both sides of it.
    const Case cases[] = {
        {"cannot read", "/p/IMG 1.JPG", "No such file or directory",
         "cannot read \"/p/IMG 1.JPG\": No such file or directory"},
        {"cannot write workbook", "", "disk full", "cannot write workbook: disk full"},
        {"", "a.xlsx", "disk full", "\"a.xlsx\": disk full"},
        {"", "", "an export is already running", "an export is already running"},
        {"cannot read", "a", "", "cannot read \"a\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const base::Error e(c.action, c.file, c.reason);
        EXPECT_EQ(std::string(e.what()), c.what);
        EXPECT_EQ(e.action(), c.action);
        EXPECT_EQ(e.file(), c.file);
        EXPECT_EQ(e.reason(), c.reason);
    }
}

TEST(ErrorShape, SystemErrorCarriesTheSystemsText) {
    // The expected reason is the C library's English text for ENOENT, so a translated locale would
    // change it.
    const base::Error e = base::system_error("cannot open", "/x", ENOENT);
    EXPECT_EQ(e.reason(), "No such file or directory");
    EXPECT_EQ(std::string(e.what()), "cannot open \"/x\": No such file or directory");
}
