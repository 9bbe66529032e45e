// The user's selection as the journal stores it, and its file format.
//
// The journal is one UTF-8 JSON object (see README, "The selection journal"). Texts are kept
// byte-exact: a path or name that is valid UTF-8 is a JSON string; any other is an object
// {"escaped": "..."} in which every byte that is not part of a valid UTF-8 sequence, and every
// "%", is written as "%" and two upper-case hexadecimal digits.
#pragma once

#include "base/error.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace journal {

// A journal that cannot be read, understood or moved; the message says why. A file operation's
// failure reads "<file>: <action>: <reason>", one found in the bytes the reason alone.
class Error : public base::Error {
  public:
    explicit Error(const std::string& reason) : Error("", "", reason) {}
    Error(const std::string& action, const std::string& file, const std::string& reason)
        : base::Error(Form::file_first, action, file, reason) {}
    // A failure of reading or replacing the file, worded as the file layer words it.
    explicit Error(const base::Error& e) : base::Error(e) {}
};

struct Album {
    std::string name;
    std::vector<std::string> photos; // in album order
    bool operator==(const Album&) const = default;
};

// A photo shown from a JPEG that has a raw file beside it: both travel together.
struct RawFile {
    std::string photo; // the path in all_photoes or an album
    std::string raw;
    bool operator==(const RawFile&) const = default;
};

struct Selection {
    std::string folder_path;
    std::vector<std::string> all_photoes; // the photo strip's photos, in strip order
    std::vector<std::string> album_rows;  // the album list's rows, top to bottom
    std::vector<Album> album_data;        // every album, in export order
    std::vector<RawFile> raw_files;       // the raw file of each photo above that has one
    bool operator==(const Selection&) const = default;

    // Whether any album holds a photo (only then is the selection worth offering back).
    bool has_album_photo() const;
};

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points beyond
// U+10FFFF).
bool valid_utf8(std::string_view text);

// The escaped form of `bytes` and back. unescape throws journal::Error for a "%" not followed
// by two hexadecimal digits.
std::string escape(std::string_view bytes);
std::string unescape(std::string_view escaped);

// The journal file's bytes for `s` (version 2: version 1 and the list "raw_files").
std::string encode(const Selection& s);
// The selection in a journal file's bytes, of version 1 (no raw files) or 2. Throws
// journal::Error naming the problem (not JSON, not a journal, an unknown version, a member
// missing or of the wrong type).
Selection decode(std::string_view bytes);

} // namespace journal
