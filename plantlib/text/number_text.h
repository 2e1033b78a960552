// The text of a real number as every plant file writer spells it: the shortest decimal text
// that reads back as the same double, positional from 0.0001 up to 1e16 (with ".0" kept on
// whole values), exponent form outside ("1e-05", "2.5e-07", "1e+16"), and "inf", "-inf", "nan".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plantlib {

std::string number_text(double v);

// A decimal real number in the C locale whatever the process locale says: optional sign,
// digits with an optional fraction and exponent (".5", "5." and "1e3" included), or the words
// inf, infinity and nan in any case. Leading and trailing blanks are allowed; nothing else.
std::optional<double> parse_real(std::string_view text);

// An optionally signed run of decimal digits, blanks around allowed; nullopt otherwise or
// when the number does not fit.
std::optional<long long> parse_whole(std::string_view text);

// The text with every "," turned into ".": operators type 4,5 for 4.5, at the desk and in the
// browser alike, so a typed value is read the same wherever it was typed.
std::string decimal_point(std::string_view text);

// The text with every "." turned into ",": numbers as the spreadsheets of the plant computers
// (Czech settings) read them.
std::string decimal_comma(std::string_view text);

}  // namespace plantlib
