// The album-folder copies: a JPEG of each exported photo in <base>/<album component>/<name>.
#pragma once

#include "export/workbook.h"

#include <ostream>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace exporting {

class AlbumCopies {
  public:
    // `base` is the folder that receives the album folders. The exported photos are identified
    // up front (device and inode, so links and other spellings of a path count too), because no
    // copy may be written over any of them.
    AlbumCopies(std::string base, const std::vector<std::string>& sources,
                std::ostream& diagnostics, Report& report);

    // Writes the copy of `photo` (whose content is `bytes`) for `album`, creating its folder.
    // An existing file is replaced unless this export wrote it or it is one of the exported
    // photos; then the copy takes the first free name "stem (2).ext", "stem (3).ext", ...
    // Returns the path written. Throws Error.
    std::string copy(const std::string& album, const std::string& photo, const std::string& bytes);

  private:
    bool taken(const std::string& path) const;

    std::string base_;
    std::set<std::pair<dev_t, ino_t>> sources_;
    std::set<std::string> written_;
    std::ostream& diagnostics_;
    Report& report_;
};

} // namespace exporting
