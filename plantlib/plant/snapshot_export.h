// A snapshot made of a plant: every value as a row to read, keep and edit (snapshot.h has the
// row and its CSV form).
#pragma once

#include "plantlib/plant/snapshot.h"
#include "plantlib/text/record.h"

#include <string>

namespace plantlib {

// One record per node and parameter, in the parameter file's order, with the SNAPSHOT_FIELDS:
// value as stored (a number, a list of numbers or null), min and max as numbers of the
// parameter's kind (a malformed limits entry's bound as its text), null where there is none.
Record snapshot_rows(const SnapshotPlant& plant);

// The rows as CSV (see snapshot.h), each value as snapshot_text shows it.
std::string snapshot_csv(const Record& rows);

}  // namespace plantlib
