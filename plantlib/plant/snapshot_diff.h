// Two parameter files or snapshots compared value by value.
#pragma once

#include "plantlib/text/record.h"

#include <string>

namespace plantlib {

// The values of a parameter file, by its name: parameters.ini (".ini"), parameters.hjson
// (".hjson"), a CSV snapshot (".csv") or a JSON snapshot or parameter map (".json"). Snapshot
// texts become numbers as the parameter files hold them. Throws SnapshotError (snapshot.h) and
// the readers' errors.
Record read_parameter_values(const std::string& fn);

// {"added": [{"node", "parameter", "value"}], "removed": [...], "changed": [{"node",
// "parameter", "old", "new"}]}: removed and changed in a's order, added in b's; numbers compare
// by value.
Record diff_parameter_values(const Record& a, const Record& b);

// The same as a table, one line per difference: "+", "-" or "~", node, parameter, value(s).
std::string diff_table(const Record& diff);

}  // namespace plantlib
