// The JSON file codec: plain JSON text (indented or compact) and compact JSON compressed by the
// file's suffix. Every operation reads or writes its file whole and closes it before returning;
// every failure is a settings::Error naming the file and carrying the library's own reason.
#pragma once

#include "settings/error.h"

#include <nlohmann/json.hpp>
#include <string>

namespace settings {

// Objects keep their members in file order; of duplicate keys the last value wins, at the
// place of the first.
using Json = nlohmann::ordered_json;

// The deepest nesting the codec handles: the root is at depth 0, each member or element one
// level below its container. Writers refuse deeper values (they recurse), and readers refuse
// them too, so that every file that loads can be written back. A thousand levels is far beyond
// any settings file and keeps the writer's recursion well inside a thread's stack, also in the
// sanitizer builds, whose frames are several times larger.
constexpr int max_depth = 1000;

// The extension of the last component of `f` by std::filesystem rules, dot included ("a.tar.GZ"
// gives ".GZ"); a leading dot starts no extension. Without an extension the whole `f` is
// returned ("dir.d/name", ".bin").
std::string suffix(const std::string& f);

// Case folding for comparing a suffix with our all-ASCII suffix names: ASCII letters are
// lower-cased, and the few non-ASCII characters whose Unicode case folding is plain ASCII
// (long s, Kelvin sign, sharp s, the Latin ligatures) become those letters. Any other character
// is kept: its folding is not ASCII, so it could never match anyway.
std::string fold_suffix(const std::string& x);

// Indented JSON as written by dump1: one space per level, ": " after keys, members in order,
// every non-ASCII character as a lower-case \u escape (surrogate pairs beyond U+FFFF), CR LF
// line breaks and none after the final bracket. Floats take their shortest round-trip digits,
// laid out as "1.5", "100.0", "1e-05", "1e+16". Throws settings::Error for NaN, infinities,
// binary values or strings that are not UTF-8.
std::string to_indented_text(const Json& o);
// The same JSON on one line with no spaces: "," between members, ":" after keys.
std::string to_compact_text(const Json& o);

// Writers return `o` itself, so a caller can write a value and go on using it. Each replaces
// `f` atomically (temporary file beside it, then rename); on failure `f` is left as it was.
const Json& dump1(const Json& o, const std::string& f); // indented text
const Json& dump(const Json& o, const std::string& f);  // compact text
// Compact text compressed by the suffix of `f`, case-folded: ".bin" bzip2, ".dat" gzip,
// ".lib" xz, anything else (".json" included) zlib.
const Json& dumps(const Json& o, const std::string& f);
// Compact text when the suffix of `f` is ".json" (case-folded), else dumps.
const Json& write(const Json& o, const std::string& f);

// Readers throw settings::Error naming `f` for a value nested deeper than max_depth.
// Parses `f` as JSON text (UTF-8).
Json load(const std::string& f);
// Decompresses `f` by its suffix as dumps chooses (".lib" also takes the older .lzma format),
// then parses the UTF-8 JSON.
Json loads(const std::string& f);
// load when the suffix of `f` is ".json" (case-folded), else loads.
Json read(const std::string& f);

} // namespace settings
