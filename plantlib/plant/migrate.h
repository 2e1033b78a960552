// A whole kelda plant as a morva plant: the structure that the conversion gives, the plant's own
// values under the structure's names, a schema from the limits file, the placements and the
// captions, so that the web mode serves the values the plant holds and refuses what the plant
// refuses. Everything is prepared in memory and checked first; only then is anything written,
// and every file goes through the one safe replacement.
//
// Read from the kelda root (laid out as on a plant computer): set/base.ini (required),
// set/parameters.ini, set/settings.ini, comm/placemnt.ini, lingual/data/tevo.ini (or tevo.cs,
// tevo.sk), tevo/data/tevo.cfg; a missing optional file is a WARNING naming it. Written below the
// morva root: set/structure.hjson, set/parameters.hjson, set/schema.hjson, comm/placemnt.ini
// (when the plant has one), work/captions.json.
#pragma once

#include "plantlib/text/record.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace plantlib {

// A kelda plant that cannot be migrated (a file that is not what its format says, a missing
// base.ini), or a morva root that may not be written. Names the file, and the line where the
// reader knows it.
struct MigrationError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct MigrationFile {
    std::string path;   // below the morva root, with "/" ("set/schema.hjson")
    std::string bytes;  // exactly as written
};

struct Migration {
    std::vector<MigrationFile> files;  // in the order they are written
    // One record per line of the report, each with "kind" first:
    // - "value": a value taken over: node, parameter, value, kelda_node, kelda_parameter (and
    //   kelda_value where the value was converted, the lubrication interval from hours to seconds);
    // - "wiring": a legacy value that became a reference in the structure (moisture probe and
    //   thermometer numbers), not a parameter: node, parameter, value, kelda_node, kelda_parameter;
    // - "out_of_limits": a value that the kelda plant's limits refuse, carried as it is: node,
    //   parameter, value, kelda_node, kelda_parameter, limits ("(0.0 - 15.0)"), reason;
    // - "out_of_schema": a value within its kelda limits that the schema's narrower range
    //   refuses: node, parameter, value, schema_key, min, max;
    // - "no_morva_name": a legacy value that no morva parameter takes: kelda_node,
    //   kelda_parameter, value, reason;
    // - "limits_differ": one schema entry for limits that differ within a node type: schema_key,
    //   schema {type, min, max, nullable}, chosen ("common" or "widest"), limits [{section,
    //   kelda_parameter, limits}, ...];
    // - "limit_not_expressed": a limit of tevo.cfg that the schema cannot carry: section,
    //   kelda_parameter, limits, reason;
    // - "no_caption": a word the morva pages show for which the kelda captions have no text: word;
    // - "file": a file of the morva plant: path, bytes.
    Record report = Record::array();
};

// Reads and checks the kelda plant and prepares every file and the report. Writes nothing.
// Throws MigrationError, and the readers' errors (naming file, section and key).
Migration plan_migration(const std::filesystem::path& kelda_root);

// Whether a morva root may be written without force: it does not exist, or is an empty folder.
bool morva_root_is_empty(const std::filesystem::path& morva_root);

// Writes the prepared files below the morva root, creating its folders. Refuses (MigrationError,
// nothing written) a root that exists and is not empty unless force, and a root that is not a
// folder. Each file goes through safe_replace; when one fails, the files written before it are
// put back as they were (removed when they are new, with the folders this call made), and the
// failure reaches the caller.
void write_migration(const Migration& m, const std::filesystem::path& morva_root, bool force);

// The report as an aligned table for people: kind, node, parameter, value, and what else the
// record says.
std::string migration_report_table(const Record& report);

}  // namespace plantlib
