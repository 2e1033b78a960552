// parameters.ini, the parameter file of kelda plants, both ways: read into a parameter set
// (node key -> parameter name -> whole number, real number or null) and written back whole.
// A node the older plant software knows by a name of its own is written twice, under that
// legacy name (Aggregate_Bin1_Silo3, Cement_Scale1, Mixer, Lift) and under its node key.
#pragma once

#include "plantlib/text/record.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace plantlib {

// A parameters.ini that breaks its rules (a malformed legacy silo section name, a value that is
// no number), or a parameter set that cannot be written so that it reads back (a value that is
// not a finite number or null, a name the file cannot hold). Names the file and the reason.
struct ParametersError : std::runtime_error { using std::runtime_error::runtime_error; };

// The parameter set in the order nodes first appear in the file. A legacy silo section is
// skipped when silo_to_bin is given, not empty, and does not map its silo to its bin; "Lift" and
// "Mixer" stand for Lift1 and Mixer1; any other name loses its "_" characters. A node met again
// keeps its first place and takes the parameters of its last section. Values: "" is null, a
// text with "." a real, anything else a whole number. A file that cannot be opened gives an
// empty set. Throws ParametersError, and the INI reader's errors.
Record parameters_from_ini_f(const std::string& fn, const std::optional<SiloToBin>& silo_to_bin = std::nullopt);

// Replaces fn whole (through its sibling fn + ".tmp", as safe_replace does), under the file's
// lock (platform::FileLock, waited for PARAMETER_LOCK_WAIT), in Windows-1250:
// "General" with "Changes" one above the counter fn held (0 when missing or not a number), then
// node by node its legacy section (when it has one) and its node-key section, both with all the
// node's parameters. Reals are written positionally, so every value reads back as itself.
// Several mixers (lifts): the legacy "Mixer" ("Lift") carries Mixer1's (Lift1's) values, the one
// node a reader maps it back to. Throws ParametersError before anything is written when the set
// holds something that would not read back, and the file system's error.
void parameters_to_ini_f(const Record& values, const std::string& fn, const SiloToBin& silo_to_bin);

// The node's legacy section name: material_BinN, material_ScaleN, material_BinB_SiloN (silo N
// feeding bin B by silo_to_bin), "Lift", "Mixer", "Miscellaneous"; nullopt for other keys and for
// a silo that silo_to_bin does not map.
std::optional<std::string> calc_legacy_section(const std::string& k, const SiloToBin& silo_to_bin);

// The one way the program changes parameters.ini: checks the set and builds the new file in
// memory (the counter read from fn), then writes it through safe_replace into the sibling
// fn + "_" (created anew, the old file's rights, owner and group kept) and renames that over fn,
// so readers see the old file or the new one, and the new one survives a power cut once this
// returns. A set that cannot be written is refused before the disk is touched; any failure
// leaves fn as it was, with no sibling, and reaches the caller; a missing fn is one.
void _save_data(const Record& values, const std::string& fn, const SiloToBin& silo_to_bin);

// The parameter set and the counter "Changes" of "General" (0 when missing or no whole number)
// from one read of the file, for a writer that reads and replaces it under its lock.
struct ParametersAndCounter {
    Record params;
    long long changes = 0;
};
ParametersAndCounter parameters_and_counter_from_ini_f(const std::string& fn,
                                                       const std::optional<SiloToBin>& silo_to_bin = std::nullopt);

// _save_data with the counter fn holds known already (read under the caller's lock; nullopt: read
// it here). Answers the counter written.
long long _save_data(const Record& values, const std::string& fn, const SiloToBin& silo_to_bin,
                     std::optional<long long> previous_changes);

}  // namespace plantlib
