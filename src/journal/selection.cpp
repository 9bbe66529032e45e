/*
 * Converts a Selection to the journal's JSON and back. encode() sends paths and names through
 * text_json(), which escapes only texts that are not valid UTF-8, and text_of() reverses this for
 * decode(). decode() checks the format and version before the other members and builds its result
 * in a local, so a caller gets either a whole Selection or an exception. The functions share no
 * mutable state.
 */
#include "journal/selection.h"

#include "base/utf8.h"

#include <nlohmann/json.hpp>

namespace journal {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* format_name = "picture-chooser selection";
// Version 2 added "raw_files"; version 1 files are still read (they have no raw files).
constexpr int format_version = 2;
constexpr int oldest_version = 1;

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when there is none.
size_t sequence_length(std::string_view s) {
    size_t i = 0;
    return base::next_code_point(s, i) ? i : 0;
}

// Takes an unsigned char so that bytes from 0x80 up give digit indices of 0 to 15: 0xE9 gives 14
// and 9, written as "%E9".
void append_hex(std::string& out, unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0x0F];
}

// Lower-case digits are accepted too, though append_hex() writes upper case; -1 marks a character
// that is no digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A valid text stays as it is even with a "%" in it, so "50%" is stored as a plain string; the
// object form tells text_of() when to unescape.
Json text_json(const std::string& text) {
    if (valid_utf8(text))
        return text;
    return Json{{"escaped", escape(text)}};
}

Json texts_json(const std::vector<std::string>& texts) {
    Json out = Json::array();
    for (const auto& t : texts)
        out.push_back(text_json(t));
    return out;
}

// The object must hold "escaped" and nothing else. contains() comes before the lookup because
// operator[] on a const object needs a key that exists.
std::string text_of(const Json& j, const char* what) {
    if (j.is_string())
        return j.get<std::string>();
    if (j.is_object() && j.size() == 1 && j.contains("escaped") && j["escaped"].is_string())
        return unescape(j["escaped"].get<std::string>());
    throw Error(std::string(what) + ": expected a text");
}

// Returns a reference into `j`, so `j` must outlive it. find() also gives end() when `j` is not an
// object, which is then reported as a missing member.
const Json& member(const Json& j, const char* key, const char* where) {
    auto it = j.find(key);
    if (it == j.end())
        throw Error(std::string(where) + ": \"" + key + "\" is missing");
    return *it;
}

const Json& array_member(const Json& j, const char* key, const char* where) {
    const Json& a = member(j, key, where);
    if (!a.is_array())
        throw Error(std::string(where) + ": \"" + key + "\" is not a list");
    return a;
}

std::vector<std::string> texts_of(const Json& a, const char* what) {
    std::vector<std::string> out;
    out.reserve(a.size());
    for (const auto& t : a)
        out.push_back(text_of(t, what));
    return out;
}

Json raw_files_json(const std::vector<RawFile>& raws) {
    Json out = Json::array();
    for (const auto& r : raws)
        out.push_back(Json{{"photo", text_json(r.photo)}, {"raw", text_json(r.raw)}});
    return out;
}

std::vector<RawFile> raw_files_of(const Json& a) {
    std::vector<RawFile> out;
    for (const auto& r : a) {
        if (!r.is_object())
            throw Error("raw_files: expected a photo and its raw file");
        out.push_back({text_of(member(r, "photo", "raw_files"), "raw_files photo"),
                       text_of(member(r, "raw", "raw_files"), "raw_files raw")});
    }
    return out;
}

} // namespace

bool Selection::has_album_photo() const {
    for (const auto& a : album_data)
        if (!a.photos.empty())
            return true;
    return false;
}

bool valid_utf8(std::string_view text) {
    while (!text.empty()) {
        size_t n = sequence_length(text);
        if (n == 0)
            return false;
        text.remove_prefix(n);
    }
    return true;
}

// Copies whole UTF-8 sequences and escapes single bytes: "a%" followed by the byte 0xFF becomes
// "a%25%FF". The "%" itself is escaped so that unescape() can take each "%" it meets as the start
// of a code.
std::string escape(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    while (!bytes.empty()) {
        size_t n = sequence_length(bytes);
        if (n == 0 || bytes[0] == '%') {
            append_hex(out, static_cast<unsigned char>(bytes[0]));
            // Only one byte is skipped after a bad one, since a valid sequence may begin right
            // behind it.
            n = 1;
        } else {
            out.append(bytes.substr(0, n));
        }
        bytes.remove_prefix(n);
    }
    return out;
}

std::string unescape(std::string_view escaped) {
    std::string out;
    out.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '%') {
            out += escaped[i];
            continue;
        }
        // The length checks turn a text that ends in "%" or "%4" into the error below.
        const int hi = i + 1 < escaped.size() ? hex_value(escaped[i + 1]) : -1;
        const int lo = i + 2 < escaped.size() ? hex_value(escaped[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            throw Error("a \"%\" without two hexadecimal digits in an escaped text");
        // For "%E9" this is 14 * 16 + 9 = 233. The result is not scanned again, so "%2541" yields
        // "%41".
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string encode(const Selection& s) {
    Json albums = Json::array();
    for (const auto& a : s.album_data)
        albums.push_back(Json{{"name", text_json(a.name)}, {"photos", texts_json(a.photos)}});
    Json j{{"format", format_name},
           {"version", format_version},
           {"folder_path", text_json(s.folder_path)},
           {"all_photoes", texts_json(s.all_photoes)},
           {"album_rows", texts_json(s.album_rows)},
           {"album_data", std::move(albums)},
           {"raw_files", raw_files_json(s.raw_files)}};
    // Every text is valid UTF-8 by now, so the dump cannot fail on an encoding.
    return j.dump(1, ' ', false) + "\n";
}

Selection decode(std::string_view bytes) {
    Json j;
    try {
        j = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception& e) {
        throw Error(e.what());
    }
    if (!j.is_object() || !j.contains("format") || j["format"] != format_name)
        throw Error("not a selection journal");
    const Json& version = member(j, "version", "journal");
    // The type is tested first, so that 2.0 or "2" is refused before get<int>() runs.
    if (!version.is_number_integer() || version.get<int>() < oldest_version ||
        version.get<int>() > format_version)
        throw Error("journal version " + version.dump() + " is not known");
    Selection s;
    s.folder_path = text_of(member(j, "folder_path", "journal"), "folder_path");
    s.all_photoes = texts_of(array_member(j, "all_photoes", "journal"), "all_photoes");
    s.album_rows = texts_of(array_member(j, "album_rows", "journal"), "album_rows");
    for (const auto& a : array_member(j, "album_data", "journal")) {
        if (!a.is_object())
            throw Error("album_data: expected an album");
        s.album_data.push_back({text_of(member(a, "name", "album"), "album name"),
                                texts_of(array_member(a, "photos", "album"), "album photos")});
    }
    // Version 1 files need not have this list, so asking for it would reject them; raw_files then
    // stays empty.
    if (version.get<int>() >= 2)
        s.raw_files = raw_files_of(array_member(j, "raw_files", "journal"));
    return s;
}

} // namespace journal
