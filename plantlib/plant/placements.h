// placemnt.ini, which material lies in which silo, both ways. A silo is described by a section
// named by its node key (AggregateSilo3) or by its legacy name (Aggregate_Bin1_Silo3); each holds
// up to five keys: "Name", "LongName", "Type", "Silo_Minor", "Substitution".
#pragma once

#include "plantlib/text/record.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace plantlib {

class NorvConfigParser;

// A legacy section name that cannot be read as material_BinB_SiloS. Names the file and section.
struct PlacementsError : std::runtime_error { using std::runtime_error::runtime_error; };

// node key -> {"type", "subtype", "name", "name_long", "silo_minor", "substitution"}, null where
// absent: texts are null when missing or blank, numbers when missing or not whole.
// Every section whose name is not legacy (no "_Bin" followed later by "_Silo") gives a record
// under its own name, "type" its prefix word. Legacy sections count only with a non-empty
// silo_to_bin, and only when it maps their silo to their bin; such a record, stored under
// material + "Silo" + number, wins over the node-key section wherever the two stand.
// A file that cannot be opened gives no placements. Throws PlacementsError (with a non-empty
// map, a legacy name that does not split into three parts at "_" or whose numbers are not
// whole) and the INI reader's errors.
Record placements_from_ini_f(const std::string& fn, const std::optional<SiloToBin>& silo_to_bin = std::nullopt);

// Replaces fn (through a sibling, flushed, renamed over it) with a file of silo sections: for
// each record in order, its legacy section when silo_to_bin maps (type, trailing number of the
// key), then type + "Silo" + number, each with the five keys in order (absent fields empty).
// A record without a type or whose key does not end in a number cannot be named as a silo; it
// is written under its own key alone, which the reader gives back as the same record.
// Throws the INI writer's errors (a name or text without a Windows-1250 character) before fn is
// touched, and std::filesystem::filesystem_error.
void placements_to_ini_f(const Record& placements, const std::string& fn, const SiloToBin& silo_to_bin);

// The value text of the key; nullopt when the section or key is missing or the text is blank.
std::optional<std::string> ini_get_empty_to_none(const NorvConfigParser& ini, const std::string& section,
                                                 const std::string& key);

}  // namespace plantlib
