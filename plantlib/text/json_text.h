// JSON text in the three forms that the plant software writes, and JSON files read into records.
// nlohmann's dump() cannot make these forms (it turns to exponent form earlier than number_text
// and has no key order or separator options), so one writer of ours serves all three.
#pragma once

#include "plantlib/text/record.h"

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plantlib {

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The text is not JSON (or not UTF-8): "<reason> in <source>, line L, column C".
struct JsonSyntaxError : JsonError {
    JsonSyntaxError(const std::string& what, std::size_t line, std::size_t column)
        : JsonError(what), line(line), column(column) {}
    std::size_t line;
    std::size_t column;
};

// The file cannot be opened or read.
struct JsonFileError : JsonError {
    using JsonError::JsonError;
};

// A record the writer cannot represent: a text that is not UTF-8, a binary value, nesting past
// JSON_MAX_DEPTH.
struct JsonValueError : JsonError {
    using JsonError::JsonError;
};

inline constexpr int JSON_MAX_DEPTH = 256;

enum class JsonForm {
    // Web answers: compact, map keys sorted by code point (the byte order of their UTF-8), every
    // character outside ASCII as \uXXXX in lower-case hex (a surrogate pair above U+FFFF), a
    // line feed at the end. Non-finite reals become null: a browser cannot read NaN.
    route,
    // Record stream lines: keys in record order, ", " and ": " between members, pure ASCII as
    // in route, non-finite reals as NaN, Infinity and -Infinity. No line end.
    stream,
    // plantctl's output: compact, keys in record order, UTF-8 as it is, non-finite reals as in
    // stream. No line end.
    plain,
};

// In every form: absent as null, truth values as true and false, whole numbers in decimal, reals
// by number_text (5.0 keeps its ".0"); '"', '\' and control characters escaped (\n, \t, ... or
// \u00XX). Throws JsonValueError.
std::string json_text(const Record& v, JsonForm form);

// Appends s as a JSON string's content, without its quotes: '"', '\' and the control
// characters escaped (\b, \t, \n, \f, \r, else \u00XX in lower-case hex), and every code point
// from U+007F on for which escape_also answers true as \uXXXX (a surrogate pair above U+FFFF);
// the rest as it is. The one escaping of JSON texts and of the Hjson writer's quoted texts.
// Throws JsonValueError for a text that is not UTF-8.
void append_json_escaped(std::string& out, std::string_view s, bool (*escape_also)(char32_t) = nullptr);

// Parses a whole JSON document; source names it in messages. A duplicate key keeps its first
// place and takes the last value. Throws JsonSyntaxError.
Record parse_json(std::string_view text, std::string_view source = "json text");

// Reads a UTF-8 JSON file (a leading byte order mark is skipped). Throws JsonFileError when it
// cannot be read, JsonSyntaxError naming the path when it is not JSON.
Record read_json_file(const std::filesystem::path& path);

}  // namespace plantlib
