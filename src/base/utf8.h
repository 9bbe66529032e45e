// UTF-8 as the rest of the world reads it: no overlong forms, no surrogates, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The code point of the well-formed UTF-8 sequence at s[i], advancing i past it; nothing (and
// i unchanged) for an ill-formed or truncated sequence. i must be < s.size().
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i);

// `text` with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

} // namespace base
