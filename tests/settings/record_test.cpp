// The settings record: building, the fallback to defaults, assignment and the typed readers.
#include "settings/name.h"
#include "settings/setting.h"

#include <gtest/gtest.h>

using settings::Json;
using settings::Record;

// Both builders go through the same lists, so neither can be laxer than the other. Keys with bytes
// outside ASCII count as identifiers.
TEST(Record, KeysMustBeIdentifiers) {
    for (const char* key :
         {"a", "A1", "a_b_", "text_size", "\xe4\xb8\xad\xe6\x96\x87", "\xc3\xa9_1"})
        for (auto build : {&Record::dc, &Record::nt})
            EXPECT_NO_THROW(build(Json::object({{key, 1}}))) << key;
    // An underscore is refused in front: "_a" fails here while "a_b_" passes above.
    for (const char* key : {"1x", "_a", "", "a-b", "a b", "a.b", "9"})
        for (auto build : {&Record::dc, &Record::nt}) {
            try {
                // The good key stands first, so a check of the first field alone would let this
                // object through.
                build(Json::object({{"ok", 1}, {key, 1}}));
                ADD_FAILURE() << "accepted " << key;
            } catch (const settings::Error& e) {
                EXPECT_NE(std::string(e.what()).find("identifier"), std::string::npos);
            }
        }
}

TEST(Record, TopLevelMustBeAnObject) {
    for (const Json& d : {Json::array({1, 2}), Json("x"), Json(1), Json(nullptr), Json(true)})
        for (auto build : {&Record::dc, &Record::nt})
            EXPECT_THROW(build(d), settings::Error) << d;
}

TEST(Record, HoldsExactlyTheLoadedFieldsInOrder) {
    // The keys are not in alphabetical order, so a record that sorted them would give ["red", [1],
    // "dark"] as its values.
    const Json d = Json::parse(R"({"theme": "dark", "bg_color": "red", "extra": [1]})");
    const Record r = Record::dc(d);
    EXPECT_EQ(r.values(), Json::parse(R"(["dark", "red", [1]])"));
    EXPECT_EQ(r.to_object(), d);
    EXPECT_TRUE(r.has("theme"));
    EXPECT_FALSE(r.has("text_size"));
    EXPECT_EQ(r.get("theme"), "dark");
}

TEST(Record, MissingKeysFallBackToDefaultsWithoutBeingAdded) {
    const Record r = Record::dc(Json::object({{"bg_color", "red"}}));
    EXPECT_EQ(r.get("bg_color"), "red");
    EXPECT_EQ(r.get("text_size"), 16);
    EXPECT_EQ(r.whole("text_size"), 16);
    EXPECT_EQ(r.text("text_font"), "Microsoft YaHei");
    EXPECT_FALSE(r.flag("sound_on"));
    // Settings added later read false from a file without them; the defaults never hold them.
    for (const char* added : {"small_pictures", "original_copies", "xmp_sidecars"}) {
        EXPECT_FALSE(r.flag(added));
        EXPECT_FALSE(settings::s().contains(added));
    }
    // The 1024 cannot come from settings::s(), which lacks the key as the next line shows, so the
    // fallback has a second source besides the defaults.
    EXPECT_EQ(r.whole("cell_cache_mib"), 1024);
    EXPECT_FALSE(settings::s().contains("cell_cache_mib"));
    // Checked after the reads above: a fallback that stored what it returned would make has() true
    // and values() longer than one.
    EXPECT_FALSE(r.has("text_size"));
    EXPECT_EQ(r.values().size(), 1u);
    EXPECT_EQ(r.to_object(), Json::object({{"bg_color", "red"}}));
    EXPECT_THROW(r.get("no_such_setting"), settings::Error);
}

TEST(Record, SetChangesTheLiveRecordOnly) {
    const Json d = settings::s();
    Record live = Record::dc(d);
    const Record snapshot = Record::nt(d);
    live.set("text_size", 20);
    EXPECT_EQ(live.get("text_size"), 20);
    // text_size is the fourth default, hence index 3; set() replaces the value at its place and
    // does not move the field to the end.
    EXPECT_EQ(live.values()[3], 20);
    EXPECT_EQ(snapshot.get("text_size"), 16);
    EXPECT_EQ(d["text_size"], 16);
    EXPECT_EQ(live.to_object().begin().key(), "bg_color"); // order unchanged

    Record copy = snapshot;
    EXPECT_TRUE(copy.read_only());
    EXPECT_THROW(copy.set("text_size", 20), settings::Error);
    EXPECT_EQ(copy.get("text_size"), 16);

    // A setting the file lacked joins at the end once it is changed, so the change is kept.
    Record partial = Record::dc(Json::object({{"bg_color", "red"}}));
    EXPECT_FALSE(partial.has("text_size"));
    partial.set("text_size", 20);
    EXPECT_EQ(partial.to_object(), Json::object({{"bg_color", "red"}, {"text_size", 20}}));
}

TEST(Record, TextReader) {
    // A string comes back without quotes, other values as compact JSON text: the array has no
    // space after its comma.
    const std::pair<Json, std::string> cases[] = {
        {"white", "white"}, {"\xe4\xb8\xad", "\xe4\xb8\xad"},
        {16, "16"},         {true, "true"},
        {1.5, "1.5"},       {Json::parse(R"([1,"a"])"), R"([1,"a"])"},
        {nullptr, "null"},  {"", ""},
    };
    for (const auto& [v, want] : cases)
        EXPECT_EQ(Record::dc(Json::object({{"k", v}})).text("k"), want) << v;
}

TEST(Record, WholeReader) {
    // Fractions are cut toward zero: -2.7 gives -2, where rounding down would give -3. A string is
    // read as a number first, blanks around it allowed, so "16.5" gives 16 and "1e2" gives 100.
    const std::pair<Json, int> good[] = {
        {16, 16},     {16.9, 16},   {-2.7, -2}, {"20", 20}, {" 20\n", 20},
        {"+7", 7},    {"16.5", 16}, {"-3", -3}, {0u, 0},    {2147483647, 2147483647},
        {"1e2", 100},
    };
    for (const auto& [v, want] : good)
        EXPECT_EQ(Record::dc(Json::object({{"k", v}})).whole("k"), want) << v;
    // 2147483648 is one past the largest int, and the last value would turn into -1 if merely
    // cast. "nan" and "inf" are spellings strtod accepts, but no int stands for them.
    const Json bad[] = {"abc",
                        "",
                        "16px",
                        true,
                        nullptr,
                        Json::array({16}),
                        1e20,
                        2147483648LL,
                        "nan",
                        "inf",
                        18446744073709551615ULL};
    for (const Json& v : bad)
        EXPECT_THROW(Record::dc(Json::object({{"k", v}})).whole("k"), settings::Error) << v;
}

TEST(Record, FlagReaderFollowsPythonTruth) {
    for (const Json& v : {Json(false), Json(0), Json(0.0), Json(-0.0), Json(""), Json::array(),
                          Json::object(), Json(nullptr), Json(0u)})
        EXPECT_FALSE(Record::dc(Json::object({{"k", v}})).flag("k")) << v;
    // Strings and containers go by being empty or not, whatever they hold, so "0", "false" and [0]
    // are true.
    for (const Json& v : {Json(true), Json(1), Json(-1.5), Json("0"), Json("false"),
                          Json::array({0}), Json::object({{"a", 0}})})
        EXPECT_TRUE(Record::dc(Json::object({{"k", v}})).flag("k")) << v;
}

TEST(SameValue, ComparesAsPythonDoes) {
    struct Case {
        Json a, b;
        bool same;
    };
    // Numbers compare by value across types, with true as 1, also inside arrays. Key order is
    // ignored in objects, but element order counts in arrays. Through double, 9007199254740993
    // would round to 9007199254740992 and look equal; cast to unsigned 64 bits, -1 would equal
    // 18446744073709551615.
    const Case cases[] = {
        {true, 1, true},
        {false, 0, true},
        {1, 1.0, true},
        {-0.0, 0, true},
        {16, 16u, true},
        {"1", 1, false},
        {nullptr, false, false},
        {"a", "a", true},
        {Json::parse(R"({"a":1,"b":2})"), Json::parse(R"({"b":2,"a":1})"), true},
        {Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":2})"), false},
        {Json::parse("[1,2]"), Json::parse("[2,1]"), false},
        {Json::parse("[1,[true]]"), Json::parse("[1.0,[1]]"), true},
        {9007199254740993LL, 9007199254740992.0, false}, // exact, not through double
        {18446744073709551615ULL, -1, false},
        {0.5, 0, false},
        {Json::array(), Json::object(), false},
    };
    for (const auto& c : cases) {
        // Both orders are tried, since a comparison that branches on its first operand's type
        // could answer differently when swapped.
        EXPECT_EQ(settings::same_value(c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(settings::same_value(c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
}
