// plantctl export: every parameter of the plant as a snapshot to read, keep and edit.
#include "tools/plant_file_options.h"

#include "plantlib/plant/snapshot.h"
#include "plantlib/plant/snapshot_export.h"
#include "plantlib/system/safe_replace.h"
#include "plantlib/text/json_text.h"

#include <cstdio>
#include <stdexcept>

namespace plantctl {

static const char* const EXPORT_USAGE =
    "Write every parameter of the plant as a snapshot: one row per node and parameter, in the\n"
    "parameter file's order, with the node's name, the parameter's caption, the value, the unit\n"
    "and the bounds (empty where there are none; a list as its numbers separated by blanks).\n"
    "The plant's files are found as tevo finds them: the same options, the same search lists\n"
    "from the working folder (run it where tevo runs).\n"
    "\n"
    "CSV: UTF-8 with a byte order mark, \";\" between fields, decimal commas, CR LF line ends,\n"
    "under the header node;node_name;parameter;caption;value;unit;min;max, as spreadsheets on\n"
    "the plant computers open it. JSON: a list of records with the same fields.\n"
    "\n"
    "Usage:\n"
    "  plantctl export [options]\n"
    "\n"
    "Options:\n"
    "  --format <form>          csv or json [default: csv].\n"
    "  --output <file>          Write the snapshot into this file (replaced whole) instead of\n"
    "                           standard output.\n" PLANTCTL_PLANT_FILE_OPTIONS
    "  -h --help                Show this text.\n";

static int _run_export(const Args& args) {
    const std::string format = args.at("--format").asString();
    if (format != "csv" && format != "json") throw std::runtime_error("--format is csv or json, not " + format);
    plantlib::SnapshotPlant plant = plantlib::load_snapshot_plant(located_plant_files(args));
    plantlib::Record rows = plantlib::snapshot_rows(plant);
    std::string text = format == "csv" ? plantlib::snapshot_csv(rows)
                                       : plantlib::json_text(rows, plantlib::JsonForm::plain) + "\n";
    const docopt::value& output = args.at("--output");
    if (output && output.isString()) {
        plantlib::safe_replace(output.asString(), text);
        return 0;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
}

PLANTCTL_SUBCOMMAND({"export", "write every parameter of the plant as a CSV or JSON snapshot", EXPORT_USAGE,
                     _run_export});

}  // namespace plantctl
