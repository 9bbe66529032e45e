// The export's XMP sidecars: each exported photo's albums written as keywords into the sidecars
// beside its files, and the albums a photo has left taken out of the sidecars this program wrote
// them into. The photo files themselves are never opened.
#pragma once

#include "export/sidecar_list.h"

#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace exporting {

// The sidecars of a photo shown from the file `photo`, whose raw file is `raw` (empty when it has
// none; `photo` itself for a raw alone): "<file name>.xmp" beside each of its files
// (IMG_1.JPG.xmp, IMG_1.RAF.xmp), the form raw developers and catalogues read, and for the raw
// also, last, "<base name>.xmp" (IMG_1.xmp), the form the commercial raw converters read.
std::vector<std::string> sidecar_paths(const std::string& photo, const std::string& raw = {});

class Sidecars {
  public:
    // The photo shown from `photo`, with the raw file `raw` (as for sidecar_paths), is in
    // `album` (its name as the user gave it).
    void add(const std::string& photo, const std::string& raw, const std::string& album);
    // A folder of photos that are in no album: the sidecars recorded there lose the albums this
    // program wrote into them.
    void add_folder(const std::string& folder);

    // Brings every sidecar of the folders seen up to date: of an exported photo, its albums now;
    // of any other sidecar this program wrote into, none. A sidecar that cannot be read as XMP,
    // that is a link, that its user may not write or that cannot be written, and a base-name
    // sidecar that two exported raw files of one folder share (IMG_2.xmp of IMG_2.DNG and
    // IMG_2.RAF), are left as they are; the result names each such file with the reason.
    // Returns how many sidecars were written, and those problems.
    struct Outcome {
        int written = 0;
        std::vector<std::string> problems;
    };
    Outcome write();

    // The start of the names of the temporaries sidecars are written to.
    static constexpr const char* temp_prefix = ".xmp-";
    // A sidecar larger than this is no sidecar; it is left alone (and named).
    static constexpr std::size_t max_bytes = 16u << 20;

  private:
    struct Folder {
        std::string path;
        // Sidecar name -> the photo's albums as keyword texts, in export order.
        std::map<std::string, std::vector<std::string>> albums;
        // Base-name sidecar name -> the names of the exported raw files it belongs to.
        std::map<std::string, std::set<std::string>> claims;
    };
    Folder& folder(const std::string& path);
    void write_folder(Folder& f, Outcome& out);

    // By the folder's device and inode, so that two spellings of one folder share its record.
    std::map<std::pair<dev_t, ino_t>, Folder> folders_;
    std::map<std::string, Folder> unstated_; // folders that cannot be looked at: by their text
};

} // namespace exporting
