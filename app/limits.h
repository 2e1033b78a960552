// The limits table of a kelda plant (tevo.cfg: per node class, which parameters the operator
// may edit, in which order, between which bounds, and whether they may stay empty) and the
// check of typed values against it. Refused input is data: the invalid map and a WARNING.
#pragma once

#include "plantlib/record.h"

#include <optional>
#include <string>

namespace tevo {

using plantlib::Record;

// limits_by_sec: section -> parameter name -> limit record {"min": text as written, "max": text
// as written, "nullable": bool, "title": caption of the name, "_lim_str": "(min - max)" or
// "(min - max, _)"}. order_by_sec: section -> parameter names in the file's order.
struct LimitsTable {
    Record limits_by_sec = Record::object();
    Record order_by_sec = Record::object();
};

// Reads every section of the limits file but "Main". Captions must be loaded first (the titles
// are looked up here). Without a name, or for a file that cannot be opened, both maps are empty.
// An entry with fewer than two fields, or with a bound that is no number of the parameter's
// type, is logged as a WARNING naming section and key and left out of both maps, so it is
// treated as a parameter without limits. Throws the INI reader's errors for a broken file.
LimitsTable _load_all_limits_and_orders(const std::optional<std::string>& cfg_fn);

// The limit record of one entry; nullopt when the entry is malformed (see above).
std::optional<Record> limit_record(const std::string& kk, const std::string& value);

struct Validation {
    Record valid = Record::object();    // node key -> name -> whole number, real number or null
    Record invalid = Record::object();  // node key -> name -> the text as typed (conversion
                                        // failed) or the converted number (out of range)
};

// Checks node key -> parameter name -> typed text (commas already turned into points) against
// the limits: the section of each key by the section rule of node keys; a name without a limit
// record may be empty and is whole unless its text holds "."; with a record the bounds decide
// (real when either holds "."), and "nullable" whether an empty text is allowed. Results keep
// the input's order; a node appears in a map only with at least one entry there. Logs a
// WARNING for every name without limits, every text that does not convert and every value out
// of range. Reals must be finite. Never throws for any text.
Validation validate_params(const Record& values, const Record& limits_by_sec);

// The same against the shared limits table (glo.limits_by_sec), as the windows call it.
Validation validate_params(const Record& values);

}  // namespace tevo
