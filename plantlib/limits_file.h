// The limits file of a kelda plant (tevo.cfg): per node class, the parameters an operator may
// edit, their order, their bounds and whether they may stay empty. A value "min;max" or
// "min;max;_" (the underscore allows an empty value); a bound with a decimal point makes the
// parameter real, else it is whole. An entry that cannot be read is kept, marked, and reported
// with its line, so that the editor refuses its values instead of dropping its limits.
#pragma once

#include "plantlib/record.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plantlib {

enum class LimitKind { whole, real };

// Real when either bound text holds ".", whole otherwise.
LimitKind limit_kind(std::string_view min, std::string_view max);

// "int" or "float", as the editor's messages name the kinds.
const char* limit_kind_name(LimitKind kind);

// The text as a number of the kind, blanks around ignored: a whole number is an optional sign
// and decimal digits; a real a decimal number with optional point and exponent, finite (nan or
// inf written into parameters.ini would stop the plant's next start). nullopt otherwise.
std::optional<Record> limit_number(std::string_view text, LimitKind kind);

// An entry of the limits file that cannot be read.
struct MalformedLimit {
    std::string section;
    std::string key;
    std::string value;    // as written
    std::size_t line = 0;  // in the file, from 1; 0 when the reader did not say
    std::string reason;   // "fewer than two fields", "the upper bound \"15,0\" is no real number"
};

struct LimitsFile {
    // section -> parameter name -> limit record {"min", "max": the bound texts as written,
    // "nullable": bool, "title": the caption of the name, "_lim_str": "(min - max)" or
    // "(min - max, _)"}; a malformed entry's record also holds "_error" (see below).
    Record limits_by_sec = Record::object();
    // section -> parameter names in the file's order, malformed entries included.
    Record order_by_sec = Record::object();
    std::vector<MalformedLimit> malformed;  // in file order
};

// "limits of <section> <key> in <file> cannot be read": why every value of such a parameter is
// refused.
std::string unreadable_limits_text(std::string_view section, std::string_view key, std::string_view cfg_fn);

// Reads every section but "Main" (the layout's switches). A malformed entry (fewer than two
// fields, or a bound that is no number of the parameter's kind) keeps its place in both maps
// with "nullable" false, "_error" unreadable_limits_text(...) and "_lim_str" showing what the
// file says, and is listed in malformed. Captions must be loaded first (the titles). Without a
// name, or for a file that cannot be opened, everything is empty. Logs nothing; throws the INI
// reader's errors for a file that breaks the dialect.
LimitsFile read_limits_file(const std::optional<std::string>& cfg_fn);

}  // namespace plantlib
