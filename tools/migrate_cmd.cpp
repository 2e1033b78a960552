// plantctl migrate: a whole kelda plant tree as a morva plant tree, with the report of what was
// taken over and what could not be.
#include "tools/plantctl.h"

#include "plantlib/plant/migrate.h"
#include "plantlib/text/json_text.h"

#include <cstdio>
#include <stdexcept>

namespace plantctl {

static const char MIGRATE_USAGE[] =
    R"(Migrates a kelda plant to a morva plant: reads KELDA_ROOT (set/base.ini, set/parameters.ini,
set/settings.ini, comm/placemnt.ini, lingual/data/tevo.ini, tevo/data/tevo.cfg) and writes
MORVA_ROOT/set/structure.hjson (the conversion), set/parameters.hjson (the plant's values under
the structure's names), set/schema.hjson (the limits of tevo.cfg per node type, units from the
captions), comm/placemnt.ini (unchanged) and work/captions.json, so that tevo --morva started
in MORVA_ROOT/work serves the plant's own values.

Prints the report as JSON lines, each with its "kind": every value taken over ("value",
"wiring"), every value outside its limits, kept as it is ("out_of_limits") or outside the
schema's narrower range ("out_of_schema"), every legacy value without a morva name
("no_morva_name"), every limit that differs within a node type ("limits_differ") or cannot be
expressed in the schema ("limit_not_expressed"), every word without a caption ("no_caption"),
and the files ("file").

Everything is read and checked before anything is written; a kelda file that cannot be read as
its format fails (exit 1) and nothing is written.

Usage:
  plantctl migrate <KELDA_ROOT> <MORVA_ROOT> [--force] [--dry-run] [--table]
  plantctl migrate --help

Options:
  --force    Write into a MORVA_ROOT that exists and is not empty (its other files stay).
  --dry-run  Write nothing; print the report.
  --table    An aligned table for people instead of JSON lines.
  -h --help  Show this text.
)";

static int run_migrate(const Args& args) {
    const std::string kelda = args.at("<KELDA_ROOT>").asString();
    const std::string morva = args.at("<MORVA_ROOT>").asString();
    const bool force = args.at("--force").asBool();
    if (!force && !plantlib::morva_root_is_empty(morva))
        throw std::runtime_error(morva + " exists and is not empty; --force writes into it");
    plantlib::Migration m = plantlib::plan_migration(kelda);
    if (!args.at("--dry-run").asBool()) plantlib::write_migration(m, morva, force);
    if (args.at("--table").asBool()) {
        std::string table = plantlib::migration_report_table(m.report);
        std::fwrite(table.data(), 1, table.size(), stdout);
        std::fflush(stdout);
    } else {
        for (const plantlib::Record& r : m.report) print_line(plantlib::json_text(r, plantlib::JsonForm::plain));
    }
    return 0;
}

PLANTCTL_SUBCOMMAND({"migrate", "migrate a kelda plant tree into a morva plant tree, with a report",
                     MIGRATE_USAGE, run_migrate});

}  // namespace plantctl
