// The shape of a plant, from its description base.ini or its structure: how many nodes of each
// kind there are, and which bin each silo discharges into.
#pragma once

#include "plantlib/text/record.h"

#include <string>

namespace plantlib {

class NorvConfigParser;

// {"silos": {class: n}, "bins": {...}, "scales": {...}, "mixers": n, "lifts": n, "conveyers": n},
// every class in each map. A class's silo count is the largest "Silos" among its bins, not
// their sum. Reads [Structure], [<Material>] and [<Material>_Bin<n>]; a missing section or key,
// or a count that is not a whole number, throws the INI reader's error (a missing or unreadable
// file reads as empty, so it fails at its first required entry).
Record get_node_counts_legacy(const std::string& base_ini_fn);

// From the keys O_<AGG|CEM|WTR|ADM><s>intoBin<b> of [BinaryOutput_Signals], silos and bins 1 to 9
// only: every key present counts unless its value is exactly "x" or "255" (an empty value
// counts); a silo wired to several bins maps to the highest. Throws the INI reader's
// missing-section error when the file has no [BinaryOutput_Signals].
SiloToBin load_silo_to_bin_mapping(const std::string& base_ini_fn);
// The same over a base.ini already read.
SiloToBin load_silo_to_bin_mapping(const NorvConfigParser& base_ini);

// The highest node number per kind (and material class) found in the structure; nodes without
// a countable "_type" are passed over.
Record get_node_counts(const Record& stru);

// Each silo's bin: the number ending the key of its "sink".
SiloToBin silo_to_bin_from_structure(const Record& stru);

// The map as a record: [[material, silo, bin], ...] in the map's order.
Record silo_to_bin_record(const SiloToBin& silo_to_bin);

}  // namespace plantlib
