// UTF-8 as every reader and writer of the plant's text files takes it: well-formed sequences
// only (no overlong forms, no surrogates, nothing above U+10FFFF), so no broken byte is passed on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plantlib {

inline constexpr char32_t NOT_UTF8 = 0xFFFFFFFF;

// The code point that begins at s[i], moving i past it. On a malformed sequence returns
// NOT_UTF8 and moves i past the first byte only. i must be below s.size().
char32_t next_code_point(std::string_view s, std::size_t& i);

// The byte offset of the first malformed sequence; npos when the whole text is well-formed.
std::size_t utf8_error_at(std::string_view s);

// Appends the UTF-8 bytes of a code point (below U+110000, not a surrogate).
void append_utf8(std::string& out, char32_t cp);

}  // namespace plantlib
