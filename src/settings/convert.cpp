/*
 * Turns Json values into JSON bytes on disk and back. Writing builds the complete text in memory
 * with Writer, compresses it if the chosen entry point calls for that, and hands the bytes to
 * write_atomic last, so a value that cannot be converted fails before the file is touched. Reading
 * goes the other way: bytes, decompression where needed, parsing, then a depth check against the
 * limit Writer also applies. Helpers throw Error without knowing the file, and the file-level
 * functions run inside naming, which adds it.
 */
#include "settings/convert.h"

#include "base/utf8.h"
#include "settings/compress.h"
#include "settings/file_io.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace settings {

namespace {

// Runs `op`; a failure that names no file is given the name `f`.
template <class Op> auto naming(const std::string& f, Op&& op) {
    try {
        return op();
    } catch (const Error& e) {
        // An error that already carries a file is rethrown unchanged; one without is rebuilt
        // around its message. Exceptions of other types pass straight through, which is why parse
        // converts the JSON library's own.
        if (!e.file().empty())
            throw;
        throw Error(f, e.what());
    }
}

// ---- writing ---------------------------------------------------------------------------------

const char hex_digits[] = "0123456789abcdef";

void put_u_escape(std::string& out, uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex_digits[(unit >> shift) & 0xf];
}

// The code point at s[i], advancing i; throws on anything ill-formed.
uint32_t next_code_point(std::string_view s, size_t& i) {
    if (auto cp = base::next_code_point(s, i))
        return *cp;
    throw Error("text is not valid UTF-8");
}

// A JSON string of ASCII only, escaped as Python's json module does with ensure_ascii: the
// short escapes for quote, backslash and \b \f \n \r \t, \u00XX for other control characters
// and DEL, \uXXXX (a surrogate pair beyond U+FFFF) for everything outside ASCII; "/" stays.
void put_string(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // This call moves i past the whole sequence, hence the continue below that skips the
            // ++i meant for ASCII bytes.
            const uint32_t cp = next_code_point(s, i);
            if (cp >= 0x10000) {
                put_u_escape(out, 0xd800 + ((cp - 0x10000) >> 10));
                put_u_escape(out, 0xdc00 + ((cp - 0x10000) & 0x3ff));
            } else {
                put_u_escape(out, cp);
            }
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                put_u_escape(out, c);
            else
                out += static_cast<char>(c);
        }
    }
    out += '"';
}

// Shortest digits that read back to the same double, laid out as Python's repr does: plain
// decimals with at least one digit after the point when the decimal exponent is in [-4, 16),
// otherwise d.ddde+XX with at least two exponent digits.
void put_float(std::string& out, double v) {
    // Must come before the conversion: to_chars spells these values as words without an exponent,
    // and the parsing below relies on finding an 'e'.
    if (!std::isfinite(v))
        throw Error("NaN and infinite numbers cannot be written as JSON");
    char buf[64];
    // Without a precision argument to_chars yields the shortest digits that round-trip. The text
    // is then taken apart into sign, digits and exponent: 1234.5 arrives as "1.2345e+03" and
    // becomes digits "12345" with exp 3.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.')
            digits += c;
    int exp = 0;
    std::string_view e_text = sci.substr(e_pos + 1);
    // from_chars accepts a minus sign but no plus sign, so the plus has to go first.
    if (e_text.front() == '+')
        e_text.remove_prefix(1);
    std::from_chars(e_text.data(), e_text.data() + e_text.size(), exp);

    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            out += "0.";
            // The zeros between the point and the first digit: 0.00012 has exp -4 and digits "12",
            // so three zeros give "0.00012".
            out.append(static_cast<size_t>(-exp - 1), '0');
            out += digits;
        } else {
            const size_t int_len = static_cast<size_t>(exp) + 1;
            // All digits lie before the point, so zeros fill the gap: 100.0 has digits "1" and
            // int_len 3, giving "1", "00", ".0". Zero takes this path too and becomes "0.0".
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, int_len);
                out += '.';
                out.append(digits, int_len);
            }
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    const int mag = exp < 0 ? -exp : exp;
    // Pads to two exponent digits, as in "1e-05"; larger exponents keep their length, as in
    // "1e+100".
    if (mag < 10)
        out += '0';
    out += std::to_string(mag);
}

template <class Int> void put_integer(std::string& out, Int v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// Appends one value recursively to a single buffer. A throw leaves partial text behind, so an
// instance serves one value call followed by one take.
class Writer {
  public:
    explicit Writer(bool indented) : indented_(indented) {}

    void value(const Json& v, int depth) {
        // The root is at depth 0, so a value at depth max_depth is still written and one level
        // more is refused. This bounds the recursion and must agree with too_deep, or a loaded
        // file could not be saved again.
        if (depth > max_depth)
            throw Error("value nested too deeply to be written");
        switch (v.type()) {
        case Json::value_t::null:
            out_ += "null";
            break;
        case Json::value_t::boolean:
            out_ += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            put_integer(out_, v.get<Json::number_integer_t>());
            break;
        case Json::value_t::number_unsigned:
            put_integer(out_, v.get<Json::number_unsigned_t>());
            break;
        case Json::value_t::number_float:
            put_float(out_, v.get<double>());
            break;
        case Json::value_t::string:
            put_string(out_, v.get_ref<const std::string&>());
            break;
        case Json::value_t::array:
            container(v, depth, '[', ']', [&](const Json& e) { value(e, depth + 1); });
            break;
        case Json::value_t::object: {
            bool first = true;
            out_ += '{';
            for (const auto& [key, member] : v.items()) {
                // Members sit one level deeper than their braces, so they indent by depth + 1
                // while close uses depth.
                separate(first, depth + 1);
                put_string(out_, key);
                out_ += indented_ ? ": " : ":";
                value(member, depth + 1);
            }
            close(first, depth, '}');
            break;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            throw Error("binary values cannot be written as JSON");
        }
    }

    std::string take() { return std::move(out_); }

  private:
    template <class Each>
    void container(const Json& v, int depth, char open, char end, Each&& each) {
        bool first = true;
        out_ += open;
        for (const Json& e : v) {
            separate(first, depth + 1);
            each(e);
        }
        close(first, depth, end);
    }

    // Called before each element: the comma goes in front of all but the first, so no trailing
    // comma can arise. Clearing first here also tells close that the container is not empty.
    void separate(bool& first, int level) {
        if (!first)
            out_ += ',';
        first = false;
        newline(level);
    }

    // `empty` is still true when nothing was written between the brackets: "[]" and "{}".
    void close(bool empty, int level, char end) {
        if (!empty)
            newline(level);
        out_ += end;
    }

    void newline(int level) {
        if (!indented_)
            return;
        out_ += "\r\n";
        out_.append(static_cast<size_t>(level), ' ');
    }

    bool indented_;
    std::string out_;
};

// Whether some value of `root` lies deeper than max_depth. Walks with a stack of its own: the
// value may be far deeper than the call stack could follow.
bool too_deep(const Json& root) {
    std::vector<std::pair<const Json*, int>> todo{{&root, 0}};
    while (!todo.empty()) {
        // Copies the pair, since pop_back destroys the entry it came from. The pointers stay valid
        // because root is not modified during the walk.
        const auto [v, depth] = todo.back();
        todo.pop_back();
        if (depth > max_depth)
            return true;
        if (v->is_structured())
            for (const Json& child : *v)
                todo.emplace_back(&child, depth + 1);
    }
    return false;
}

Json parse(const std::string& text) {
    Json v;
    try {
        v = Json::parse(text);
    } catch (const Json::exception& e) {
        // Converted to Error so that naming can attach the file.
        throw Error(std::string("not valid JSON: ") + e.what());
    }
    if (too_deep(v))
        throw Error("a value is nested deeper than " + std::to_string(max_depth) +
                    " levels, more than the settings can be saved with");
    return v;
}

bool is_json_suffix(const std::string& f) {
    return fold_suffix(suffix(f)) == ".json";
}

} // namespace

std::string suffix(const std::string& f) {
    std::string ext = std::filesystem::path(f).extension().string();
    // Returning all of f means a bare ".bin" still compares equal to that suffix, whereas
    // "dir/.bin" comes back whole and matches none.
    return ext.empty() ? f : ext;
}

std::string fold_suffix(const std::string& x) {
    // The non-ASCII characters whose full Unicode case folding is ASCII, in UTF-8.
    static const std::pair<std::string_view, std::string_view> to_ascii[] = {
        {"\xc3\x9f", "ss"},     // U+00DF sharp s
        {"\xc5\xbf", "s"},      // U+017F long s
        {"\xe1\xba\x9e", "ss"}, // U+1E9E capital sharp s
        {"\xe2\x84\xaa", "k"},  // U+212A Kelvin sign
        {"\xef\xac\x80", "ff"}, // U+FB00 ligatures ff, fi, fl, ffi, ffl, long st, st
        {"\xef\xac\x81", "fi"},  {"\xef\xac\x82", "fl"}, {"\xef\xac\x83", "ffi"},
        {"\xef\xac\x84", "ffl"}, {"\xef\xac\x85", "st"}, {"\xef\xac\x86", "st"},
    };
    std::string out;
    std::string_view rest = x;
    while (!rest.empty()) {
        const char c = rest.front();
        // Folds by explicit range, independent of the locale.
        if (static_cast<unsigned char>(c) < 0x80) {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            rest.remove_prefix(1);
            continue;
        }
        bool folded = false;
        for (const auto& [from, to] : to_ascii)
            if (rest.substr(0, from.size()) == from) {
                out += to;
                rest.remove_prefix(from.size());
                folded = true;
                break;
            }
        if (!folded) {
            // Unmatched bytes are copied singly. Table entries begin with UTF-8 lead bytes, so the
            // continuation bytes that follow cannot start a false match.
            out += c;
            rest.remove_prefix(1);
        }
    }
    return out;
}

std::string to_indented_text(const Json& o) {
    Writer w(true);
    w.value(o, 0);
    return w.take();
}

std::string to_compact_text(const Json& o) {
    Writer w(false);
    w.value(o, 0);
    return w.take();
}

// The result refers to the caller's own object, so a temporary passed as o must not be used
// through it after the full expression ends.
const Json& dump1(const Json& o, const std::string& f) {
    naming(f, [&] {
        write_atomic(f, to_indented_text(o));
        return 0;
    });
    return o;
}

const Json& dump(const Json& o, const std::string& f) {
    naming(f, [&] {
        write_atomic(f, to_compact_text(o));
        return 0;
    });
    return o;
}

const Json& dumps(const Json& o, const std::string& f) {
    naming(f, [&] {
        // The compact text is ASCII, hence already UTF-8.
        write_atomic(f, pack(packing_for(f), to_compact_text(o)));
        return 0;
    });
    return o;
}

const Json& write(const Json& o, const std::string& f) {
    // The same test as in read, so a file saved here is decoded the right way there. A ".json"
    // file made by calling dumps directly holds zlib data and needs loads instead.
    return is_json_suffix(f) ? dump(o, f) : dumps(o, f);
}

Json load(const std::string& f) {
    return naming(f, [&] { return parse(read_bytes(f)); });
}

Json loads(const std::string& f) {
    // The decoder follows from the name, not the content: a ".bin" file renamed to ".dat" is
    // treated as gzip and fails.
    return naming(f, [&] { return parse(unpack(packing_for(f), read_bytes(f))); });
}

Json read(const std::string& f) {
    return is_json_suffix(f) ? load(f) : loads(f);
}

} // namespace settings
