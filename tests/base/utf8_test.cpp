// The UTF-8 decoder that the settings writer and the workbook's text cells share.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

TEST(Utf8, DecodesWellFormedSequences) {
    const std::pair<std::string, char32_t> cases[] = {
        {"A", U'A'},
        {"\xc3\xa9", U'é'},
        {"\xe7\x9b\xb8", U'相'},
        {"\xf0\x9f\x98\x80", U'\U0001F600'},
        {"\xf4\x8f\xbf\xbf", U'\U0010FFFF'},
    };
    for (const auto& [text, cp] : cases) {
        std::size_t i = 0;
        EXPECT_EQ(base::next_code_point(text, i), cp) << text;
        EXPECT_EQ(i, text.size());
    }
}

TEST(Utf8, RefusesIllFormedSequencesWithoutMoving) {
    const char* cases[] = {
        "\x80",             // a lone continuation byte
        "\xc0\xaf",         // overlong "/"
        "\xe0\x80\xaf",     // overlong, three bytes
        "\xed\xa0\x80",     // a surrogate (U+D800)
        "\xf4\x90\x80\x80", // beyond U+10FFFF
        "\xe7\x9b",         // cut off
        "\xc3(",            // continuation missing
        "\xff",
    };
    for (const char* text : cases) {
        std::size_t i = 0;
        EXPECT_FALSE(base::next_code_point(text, i)) << text;
        EXPECT_EQ(i, 0u);
    }
}

TEST(Utf8, ValidUtf8ReplacesEachBadByteAndKeepsTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"IMG_1.jpg", "IMG_1.jpg"},
        {"相片\xf0\x9f\x98\x80.jpg", "相片\xf0\x9f\x98\x80.jpg"},
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"\xe7\x9b.jpg", "\xef\xbf\xbd\xef\xbf\xbd.jpg"}, // cut-off sequence: one per byte
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(base::valid_utf8(in), out) << in;
}
