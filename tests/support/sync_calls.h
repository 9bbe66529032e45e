// The system's fsync, rename and renameat, interposed in the test programs that link this file
// (as the workbook test interposes a zip call), so that a test sees in which order a replace
// syncs and renames.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// While it lives, records those calls of this process, in order: "fsync <path>" and
// "rename <from> <to>" (for renameat as well), each path as the file system names it.
class SyncCalls {
  public:
    SyncCalls();
    ~SyncCalls();
    SyncCalls(const SyncCalls&) = delete;
    SyncCalls& operator=(const SyncCalls&) = delete;
    std::vector<std::string> calls() const;
};

} // namespace testing_support
