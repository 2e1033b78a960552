// Hjson, the human-friendly superset of JSON that the newer plants keep their files in, read
// into and written from records. The dialect is the published reference implementation's, also
// in its odd corners, so files pass unchanged between this library and the plant's other tools:
// - comments "#", "//" to the end of the line, and "/* */";
// - keys without quotes (anything but blanks and {}[],: up to the colon), values without quotes
//   to the end of the line, trimmed; such a value is true, false, null or a number only when the
//   whole trimmed text, or the text before a ",", "]", "}" or comment, is one ("3 apples" is text);
// - '…' and "…" texts with JSON escapes (\uXXXX, surrogate pairs joined) and ''' multi-line
//   texts, whose lines lose as many leading blanks as the column of the opening quotes;
// - optional commas and optional braces around the root map; a duplicate key keeps its first
//   place and takes the last value.
// Numbers with a point or an exponent read as reals (7.0 stays a real), others as whole numbers
// (a whole number too large for 64 bits becomes a real); a number that overflows a double is
// text ("1e400"), one that underflows is 0.0.
#pragma once

#include "plantlib/text/record.h"

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plantlib {

struct HjsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The text is not Hjson (or not UTF-8): "<reason> in <source>, line L, column C", lines and
// columns counted from 1, columns in characters.
struct HjsonSyntaxError : HjsonError {
    HjsonSyntaxError(const std::string& what, std::size_t line, std::size_t column)
        : HjsonError(what), line(line), column(column) {}
    std::size_t line;
    std::size_t column;
};

// The file cannot be opened or read.
struct HjsonFileError : HjsonError {
    using HjsonError::HjsonError;
};

// A record the writer cannot represent: a text that is not UTF-8, a binary value, nesting past
// HJSON_MAX_DEPTH.
struct HjsonValueError : HjsonError {
    using HjsonError::HjsonError;
};

// Maps and lists nest at most this deep, in reading and in writing: hostile input must not
// exhaust the stack (a Windows thread has 1 MiB).
inline constexpr int HJSON_MAX_DEPTH = 256;

// Parses a whole document; source names it in error messages. Throws HjsonSyntaxError.
Record parse_hjson(std::string_view text, std::string_view source = "hjson text");

// Reads a UTF-8 file (a leading byte order mark is skipped). Throws HjsonFileError when the
// file cannot be read, HjsonSyntaxError naming the path when it is not Hjson.
Record read_hjson_file(const std::filesystem::path& path);

// The record as Hjson, without a final line end: maps in braces (the root one too), one member
// or item per line, two blanks of indent per level, keys and texts without quotes wherever
// they read back unchanged, otherwise in '''-form or quoted; whole numbers plain, reals by
// number_text (7.0 as "7.0"), non-finite reals as null, as the reference writes them.
// Lines end in LF. Throws HjsonValueError.
std::string hjson_text(const Record& v);

// Writes hjson_text and a line end through safe_replace. Throws HjsonValueError or
// std::filesystem::filesystem_error; the file is then left as it was.
void write_hjson_file(const std::filesystem::path& path, const Record& v);

}  // namespace plantlib

// ---- end of public API: shared by the reader and the writer ----

namespace plantlib::hjson_detail {

// The white space that the reference's trim() and "\s" know: ASCII blanks and controls 9-13,
// the blank, and the Unicode space separators, line and paragraph separators, and U+FEFF.
bool is_js_space(char32_t c);

// The value of a text in the reference's number grammar: an optional "-", digits without a
// leading zero (a single 0 allowed), an optional fraction and exponent, then only blanks (or,
// with stop_at_punctuator, blanks and then any of ",]}", "#", "//", "/*"). Null when the
// text is no such number or overflows a double.
Record number_or_null(std::string_view text, bool stop_at_punctuator);

}  // namespace plantlib::hjson_detail
