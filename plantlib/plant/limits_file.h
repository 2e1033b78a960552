// The limits file of a kelda plant (tevo.cfg): per node class, the parameters an operator may
// edit, their order, their bounds and whether they may stay empty. A value "min;max" or
// "min;max;_" (the underscore allows an empty value); a bound with a decimal point makes the
// parameter real, else it is whole. An entry that cannot be read is kept, marked, and reported
// with its line, so that the editor refuses its values instead of dropping its limits.
#pragma once

#include "plantlib/text/record.h"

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

// A node's limits: the records of its section (by the section rule of node keys), nullptr for a
// key without a section or a section the table lacks; the record of one parameter in them,
// nullptr without one.
const Record* section_limits(std::string_view k, const Record& limits_by_sec);
const Record* limit_in(const Record* section_limits, const std::string& kk);

enum class LimitOutcome { taken, not_converted, out_of_range, unreadable };

// One typed text checked against its limit record (or none), as the editor checks an operator's
// value: without a record the value may be empty and is whole unless the text holds "."; with
// one the bounds decide the kind and "nullable" whether an empty text is taken; a record with
// "_error" (or bounds that do not convert) refuses every text. value: the converted number,
// null for an empty value, the text itself when it did not convert or the limits are unreadable.
struct LimitCheck {
    LimitOutcome outcome = LimitOutcome::taken;
    Record value;
    LimitKind kind = LimitKind::whole;
};
LimitCheck check_limit_value(const std::string& text, const Record* lim);

// Why the check refused the text, in the operator's words: the plant's caption of
// "Out_Of_Range" ("out of range" without one) and the range as the file writes it,
// "(0 - 15.0)"; of "May_Not_Be_Empty" ("may not be empty"); of "Not_A_Whole_Number" ("not a
// whole number") or "Not_A_Number" ("not a number"); the "_error" text of unreadable limits.
// "" for a taken value.
std::string limit_refusal_reason(const LimitCheck& c, const std::string& text, const Record* lim);

}  // namespace plantlib
