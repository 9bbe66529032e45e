/*
 * Decodes UTF-8 one sequence at a time and, on top of that, copies text with its ill-formed bytes
 * replaced. The index moves only on success, which valid_utf8 relies on to find and skip a bad
 * byte.
 */
#include "base/utf8.h"

namespace base {

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    std::size_t len;
    char32_t cp, least;
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if ((b0 & 0xe0) == 0xc0)
        len = 2, cp = b0 & 0x1f, least = 0x80;
    else if ((b0 & 0xf0) == 0xe0)
        len = 3, cp = b0 & 0x0f, least = 0x800;
    else if ((b0 & 0xf8) == 0xf0)
        len = 4, cp = b0 & 0x07, least = 0x10000;
    else
        return std::nullopt;
    // Checked before the loop reads the following bytes, which could lie past the end.
    if (i + len > s.size())
        return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xc0) != 0x80)
            return std::nullopt;
        // Each byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3f);
    }
    // A value below least was written too long: C0 80 decodes to 0, under 0x80.
    if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return std::nullopt;
    i += len;
    return cp;
}

std::string valid_utf8(std::string_view text) {
    static constexpr std::string_view replacement = "\xef\xbf\xbd";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (next_code_point(text, i)) {
            out.append(text.substr(start, i - start));
        } else {
            out += replacement;
            ++i;
        }
    }
    return out;
}

} // namespace base
