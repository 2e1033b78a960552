// The limits table of a kelda plant (tevo.cfg: per node class, which parameters the operator
// may edit, in which order, between which bounds, and whether they may stay empty) and the
// check of typed values against it. Refused input is data: the invalid map, the reasons and a
// WARNING. A limit that cannot be read refuses every value: a typo must not lift a limit.
#pragma once

#include "plantlib/plant/captions.h"
#include "plantlib/text/record.h"

#include <optional>
#include <string>

namespace tevo {

using plantlib::Record;

// limits_by_sec: section -> parameter name -> limit record {"min": text as written, "max": text
// as written, "nullable": bool, "title": caption of the name, "_lim_str": "(min - max)" or
// "(min - max, _)", and "_error" for an entry that cannot be read}. order_by_sec: section ->
// parameter names in the file's order.
struct LimitsTable {
    Record limits_by_sec = Record::object();
    Record order_by_sec = Record::object();
};

// Reads every section of the limits file but "Main" (plantlib::read_limits_file). Captions must
// be loaded first (the titles are looked up here). Without a name, or for a file that cannot be
// opened, both maps are empty. An entry with fewer than two fields, or with a bound that is no
// number of the parameter's type, is logged as an ERROR naming file, section, key and line, and
// stays in both maps marked "_error", so its row is shown and every value for it refused.
// Throws the INI reader's errors for a broken file.
LimitsTable _load_all_limits_and_orders(const std::optional<std::string>& cfg_fn);

struct Validation {
    Record valid = Record::object();    // node key -> name -> whole number, real number or null
    Record invalid = Record::object();  // node key -> name -> the text as typed (conversion
                                        // failed or limits unreadable) or the converted number
                                        // (out of range)
    Record reasons = Record::object();  // node key -> name -> refusal_reason, for each invalid
};

// Checks node key -> parameter name -> typed text (commas already turned into points) against
// the limits: the section of each key by the section rule of node keys; a name without a limit
// record may be empty and is whole unless its text holds "."; with a record the bounds decide
// (real when either holds "."), and "nullable" whether an empty text is allowed; a record with
// "_error" refuses every text. Results keep the input's order; a node appears in a map only with
// at least one entry there. Logs a WARNING for every name without limits, every text that does
// not convert, every value out of range and every value refused for unreadable limits. Reals
// must be finite. Never throws for any text.
Validation validate_params(const Record& values, const Record& limits_by_sec);

// The same against the shared limits table (glo.limits_by_sec), as the windows call it.
Validation validate_params(const Record& values);

// Why validate_params would refuse the text for the node's parameter, in the operator's words:
// the plant's caption of "Out_Of_Range" ("out of range" without one) and the range as the file
// writes it, "(0 - 15.0)"; of "May_Not_Be_Empty" ("may not be empty"); of "Not_A_Whole_Number"
// ("not a whole number") or "Not_A_Number" ("not a number"); or the "_error" text of unreadable
// limits. "" when the text would be taken. Logs nothing.
std::string refusal_reason(const std::string& k, const std::string& kk, const std::string& text,
                           const Record& limits_by_sec);

// The limit text shown beside the field of the node's parameter ("_lim_str"); "" when the
// limits file has no entry for it.
std::string limits_text(const std::string& k, const std::string& kk, const Record& limits_by_sec);

// The plant's caption of a word of the windows' notes ("Out_Of_Range"), or the plain English
// words when the captions have none.
using plantlib::caption_or;

}  // namespace tevo
