/*
 * Finds the settings file, builds two records from its JSON and writes the live one back when it
 * differs from the snapshot. load_settings settles the path first, then reads the file or creates
 * it from s(), and hands the same JSON to a changeable and a read-only Record. Readers such as
 * whole() and flag() take their value from get(), which falls back from the record's own fields to
 * the built-in defaults. save_settings compares the two records position by position, so it relies
 * on both having started with the same field order.
 */
#include "settings/name.h"

#include "settings/file_io.h"
#include "settings/setting.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace fs = std::filesystem;

namespace settings {

namespace {

// Bytes from 0x80 up pass as letters, so a UTF-8 name is accepted without being decoded: "größe2"
// passes, while "2x", "_x" and "a-b" do not.
bool is_identifier(const std::string& k) {
    if (k.empty())
        return false;
    const auto letter = [](unsigned char c) {
        return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    if (!letter(static_cast<unsigned char>(k[0])))
        return false;
    for (char ch : k) {
        const auto c = static_cast<unsigned char>(ch);
        if (!letter(c) && !digit(c) && c != '_')
            return false;
    }
    return true;
}

// A whole number as sign and magnitude, so that every int64, uint64 and integral double compare
// exactly.
struct Whole {
    bool negative;
    uint64_t magnitude;
    bool operator==(const Whole&) const = default;
};

// Gives no value for a number with a fraction, for a magnitude of 2^64 or more and for types other
// than numbers and booleans. False becomes 0 and true becomes 1.
std::optional<Whole> as_whole(const Json& v) {
    switch (v.type()) {
    case Json::value_t::boolean:
        return Whole{false, v.get<bool>() ? 1u : 0u};
    case Json::value_t::number_unsigned:
        return Whole{false, v.get<uint64_t>()};
    case Json::value_t::number_integer: {
        const int64_t i = v.get<int64_t>();
        // Subtracting in unsigned arithmetic yields the magnitude without negating a signed value,
        // which would overflow for the smallest int64: -5 gives 5, and INT64_MIN gives 2^63.
        return i < 0 ? Whole{true, uint64_t{0} - static_cast<uint64_t>(i)}
                     : Whole{false, static_cast<uint64_t>(i)};
    }
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        // NaN differs from itself and fails the first test; infinity fails the second. The limit
        // is 2^64, beyond which the cast below would be undefined.
        if (d != std::trunc(d) || std::fabs(d) >= 18446744073709551616.0)
            return std::nullopt;
        const auto mag = static_cast<uint64_t>(std::fabs(d));
        return Whole{d < 0 && mag != 0, mag};
    }
    default:
        return std::nullopt;
    }
}

bool numeric(const Json& v) {
    return v.is_number() || v.is_boolean();
}

// The depth grows by one per array or object level, and passing max_depth throws instead of
// exhausting the stack.
bool same_value_at(const Json& a, const Json& b, int depth) {
    if (depth > max_depth)
        throw Error("value nested too deeply to be compared");
    // Numbers must be handled before the type comparison, because true, 1 and 1.0 have three
    // different JSON types and would be told apart there.
    if (numeric(a) && numeric(b)) {
        // Two doubles are compared directly, since fractions such as 0.5 have no Whole form.
        if (a.is_number_float() && b.is_number_float())
            return a.get<double>() == b.get<double>();
        // Mixed kinds go through Whole to stay exact: 9007199254740993 and 9007199254740992.0
        // differ here, though turning the integer into a double would make them equal. 1.5 against
        // 1 is unequal because 1.5 has no Whole.
        const auto wa = as_whole(a), wb = as_whole(b);
        return wa && wb && *wa == *wb;
    }
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Json::value_t::array:
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!same_value_at(a[i], b[i], depth + 1))
                return false;
        return true;
    case Json::value_t::object:
        if (a.size() != b.size())
            return false;
        // With equal sizes and unique keys, finding each member of a in b is enough; b cannot hold
        // an extra one.
        for (const auto& [key, member] : a.items()) {
            const auto it = b.find(key);
            if (it == b.end() || !same_value_at(member, *it, depth + 1))
                return false;
        }
        return true;
    default:
        return a == b;
    }
}

std::string_view trim(std::string_view t) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!t.empty() && space(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && space(t.back()))
        t.remove_suffix(1);
    return t;
}

// Accepts the text only if a number fills it apart from surrounding white space, so "12px" gives
// no value. The plus sign is removed by hand because from_chars refuses it. " +16.9 " becomes
// "16.9", the integer attempt stops at the point, and the second attempt yields 16.9.
std::optional<double> number_in(std::string_view t) {
    t = trim(t);
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    if (t.empty())
        return std::nullopt;
    const char* end = t.data() + t.size();
    long long i = 0;
    if (auto r = std::from_chars(t.data(), end, i); r.ec == std::errc() && r.ptr == end)
        return static_cast<double>(i);
    double d = 0;
    // from_chars also reads "inf" and "nan", hence the test for a finite result.
    if (auto r = std::from_chars(t.data(), end, d);
        r.ec == std::errc() && r.ptr == end && std::isfinite(d))
        return d;
    return std::nullopt;
}

} // namespace

fs::path program_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw Error("/proc/self/exe", "cannot find the program's folder: " + ec.message());
    return exe.parent_path();
}

const std::string& name() {
    // If the lookup throws, the static stays uninitialised and the next call tries again.
    static const std::string n = [] {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            throw Error("/proc/self/exe", "cannot find the program's name: " + ec.message());
        return exe.stem().string();
    }();
    return n;
}

std::string path(const std::string& f, bool r, const fs::path& program_dir) {
    std::error_code ec;
    // With an error code, exists() returns false on failure instead of throwing, so a path that
    // cannot be examined counts as not found.
    if (!f.empty() && fs::exists(f, ec))
        return f;
    const fs::path base = fs::path(f).filename();
    if (r && !base.empty()) {
        const fs::path there = program_dir / base;
        if (fs::exists(there, ec))
            return there.string();
    }
    return "";
}

std::string path(const std::string& f, bool r) {
    // program_folder() can throw, so it is asked only when its result is needed.
    return r ? path(f, r, program_folder()) : path(f, r, fs::path());
}

bool same_value(const Json& a, const Json& b) {
    return same_value_at(a, b, 0);
}

Record::Record(const Json& d, bool read_only) : fields_(d), read_only_(read_only) {
    // This test has to precede the loop: items() on an array would offer the indices "0", "1" as
    // keys and lead to a misleading message about names.
    if (!d.is_object())
        throw Error("the settings are not a JSON object but " + std::string(d.type_name()));
    for (const auto& [key, value] : d.items())
        if (!is_identifier(key))
            throw Error("setting name " + to_compact_text(Json(key)) +
                        " is not an identifier (letters, digits and underscores, not starting "
                        "with a digit or an underscore)");
}

Record Record::dc(const Json& d) {
    return Record(d, false);
}
Record Record::nt(const Json& d) {
    return Record(d, true);
}

Json Record::values() const {
    Json out = Json::array();
    for (const auto& [key, value] : fields_.items())
        out.push_back(value);
    return out;
}

Json Record::to_object() const {
    return fields_;
}

bool Record::has(const std::string& key) const {
    return fields_.contains(key);
}

const Json& Record::get(const std::string& key) const {
    if (const auto it = fields_.find(key); it != fields_.end())
        return *it;
    // s() builds a new object per call, so one copy is kept for the life of the process; the
    // reference returned from it would otherwise dangle.
    static const Json defaults = s();
    if (const auto it = defaults.find(key); it != defaults.end())
        return *it;
    if (const auto it = added_defaults().find(key); it != added_defaults().end())
        return *it;
    throw Error("there is no setting named " + key);
}

void Record::set(const std::string& key, Json v) {
    if (read_only_)
        throw Error("the settings snapshot cannot be changed (setting " + key + ")");
    // A setting the loaded file lacked is added at the end when the user changes it: dropping
    // the change would lose the user's choice without a word.
    fields_[key] = std::move(v);
}

std::string Record::text(const std::string& key) const {
    const Json& v = get(key);
    return v.is_string() ? v.get<std::string>() : to_compact_text(v);
}

// Integers are checked in their own type before narrowing, so 4294967297 is refused instead of
// wrapping to 1. Doubles and strings share the truncating path below. A boolean takes neither way
// and throws, although same_value treats true as 1.
int Record::whole(const std::string& key) const {
    const Json& v = get(key);
    std::optional<double> d;
    if (v.is_number_integer()) { // signed or unsigned; range-checked as integers, exactly
        if (v.is_number_unsigned()) {
            if (v.get<uint64_t>() <= static_cast<uint64_t>(INT_MAX))
                return static_cast<int>(v.get<uint64_t>());
        } else if (v.get<int64_t>() >= INT_MIN && v.get<int64_t>() <= INT_MAX) {
            return static_cast<int>(v.get<int64_t>());
        }
    } else if (v.is_number_float()) {
        d = v.get<double>();
    } else if (v.is_string()) {
        d = number_in(v.get_ref<const std::string&>());
    }
    if (d) {
        // Truncating before the range test lets 2147483647.5 through as 2147483647. NaN fails both
        // comparisons and ends in the throw.
        const double t = std::trunc(*d);
        if (t >= INT_MIN && t <= INT_MAX)
            return static_cast<int>(t);
    }
    throw Error("setting " + key + " is not a whole number in range: " + to_compact_text(v));
}

bool Record::flag(const std::string& key) const {
    const Json& v = get(key);
    switch (v.type()) {
    case Json::value_t::null:
        return false;
    case Json::value_t::boolean:
        return v.get<bool>();
    case Json::value_t::number_integer:
        return v.get<int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return v.get<uint64_t>() != 0;
    case Json::value_t::number_float:
        return v.get<double>() != 0.0;
    case Json::value_t::string:
        // The content of a string does not matter, so "0" and "false" are both true.
        return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
        return !v.empty();
    default:
        return true;
    }
}

Loaded load_settings(const std::string& f) {
    return load_settings(f, program_folder());
}

Loaded load_settings(const std::string& f, const fs::path& program_dir) {
    std::string settingsfile = path(f, true, program_dir);
    // Runs before the file is read or created, and on the path that will be used: the file found,
    // or `f` when the defaults are about to be written there.
    remove_stale_temporaries(settingsfile.empty() ? f : settingsfile);
    const Json d = settingsfile.empty() ? dump1(s(), f) : load(settingsfile);
    // Set only now, because the empty path is what marks "not found" in the two statements above.
    if (settingsfile.empty())
        settingsfile = f;
    // Record does not know which file its JSON came from, so its errors are rethrown with the file
    // name in front.
    try {
        return Loaded{settingsfile, Record::dc(d), Record::nt(d)};
    } catch (const Error& e) {
        throw Error(settingsfile, e.what());
    }
}

// Setting an existing field keeps its position, so comparing by index matches the same field in
// both. A newly added key makes the sizes differ and so forces a write, even if its value equals
// the default. Replacing 16 by 16.0 is no change.
bool save_settings(const Record& settings, const Record& settings0,
                   const std::string& settingsfile) {
    const Json now = settings.values(), then = settings0.values();
    bool differ = now.size() != then.size();
    // The loop is skipped when the sizes differ, which keeps then[i] within range.
    for (size_t i = 0; !differ && i < now.size(); ++i)
        differ = !same_value(now[i], then[i]);
    if (differ)
        dump1(settings.to_object(), settingsfile);
    return differ;
}

} // namespace settings
