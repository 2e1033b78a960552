// A snapshot loaded back into the plant's parameter file. An import checks every row as tevo
// checks an operator's value (the limits, or the schema) and then either refuses the whole file,
// naming every bad row, or writes the whole new set in one safe replacement, as tevo's own save
// does.
#pragma once

#include "plantlib/plant/snapshot.h"
#include "plantlib/text/record.h"

#include <string>
#include <vector>

namespace plantlib {

// One value an import changes.
struct ImportChange {
    std::string node;
    std::string parameter;
    Record old_value;
    Record new_value;
};

struct ImportPlan {
    std::vector<ImportChange> changes;  // in the file's row order
    std::vector<BadRow> bad;            // in the file's row order; nothing may be written unless empty
};

// Checks every row against the plant: the node and the parameter must be in the parameter file
// (none is added), the value must pass the limits (kelda, the desktop editor's check, with a
// decimal comma taken as a point) or the schema (morva, the web save's check). A value equal to
// the stored one (5 equals 5.0) is no change.
ImportPlan plan_import(const SnapshotPlant& plant, const SnapshotFile& file);

// Writes the planned changes in one safe replacement under the file's cross-process lock
// (change_parameter_file), reading the parameter file there anew so that values another program
// saved meanwhile stay: parameters.ini through _save_data (counter raised, legacy and node-key
// sections), parameters.hjson through the Hjson writer's safe replacement in file order; the
// journal's records are appended before the lock is released. Nothing is written without
// changes. Answers the values that differed from the file as it was then (old as it held them).
// Throws the writers' errors, filesystem_error when another writer holds the lock too long, and
// SnapshotError when the file no longer holds a planned node; the file is then as it was.
std::vector<ImportChange> apply_import(const SnapshotPlant& plant, const ImportPlan& plan);

}  // namespace plantlib
