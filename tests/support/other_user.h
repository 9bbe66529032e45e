// Running a piece of a test as a user who is not root, so that file modes, ACLs and the like
// count as they do for the program's users (root may write any file).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace testing_support {

struct OtherUserRun {
    bool ran = false;
    std::string failure;     // what `body` said went wrong; empty when nothing did
    std::string skip_reason; // when it did not run: why
};

// When this process is root, runs `body` in a forked child that has become the user "nobody"
// (the files it uses must be that user's: give_to_other_user); otherwise runs it here. `body`
// returns a description of what went wrong, empty when all was as expected. A child cannot
// report through the test framework, hence the text. `body` must not use threads started before
// (a forked child has none of them).
OtherUserRun as_other_user(const std::function<std::string()>& body);

// Makes `dir` and everything below it belong to the user as_other_user runs as (nothing to do
// when this process is not root).
void give_to_other_user(const std::filesystem::path& dir);

} // namespace testing_support
