// Blanks and letter case of ASCII text, alike in every locale: the names these apply to (HTTP
// fields, web_allow.txt entries, a snapshot's columns, file extensions) are ASCII, and the locale
// of a plant computer must not change what one of them means.
#pragma once

#include <string>
#include <string_view>

namespace plantlib {

// What counts as a blank at either end of such a name: C's isspace in the "C" locale.
inline constexpr std::string_view ASCII_SPACE = " \t\n\v\f\r";

// The text without ASCII_SPACE at either end.
std::string_view ascii_trimmed(std::string_view s);

// The text with A-Z as a-z; every other byte, UTF-8 included, as it is.
std::string ascii_lower(std::string_view s);

}  // namespace plantlib
