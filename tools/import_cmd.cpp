// plantctl import: a snapshot loaded back into the plant's parameter file, every row checked as
// tevo checks an operator's value, written whole or not at all.
#include "tools/plant_file_options.h"

#include "plantlib/plant/snapshot.h"
#include "plantlib/plant/snapshot_import.h"
#include "plantlib/text/json_text.h"

#include <cstdio>
#include <stdexcept>

namespace plantctl {

static const char* const IMPORT_USAGE =
    "Load a snapshot (as plantctl export writes it, or edited in a spreadsheet) into the plant's\n"
    "parameter file, found as tevo finds it. Every row is checked as tevo checks an operator's\n"
    "value: against tevo.cfg (kelda plants) or schema.hjson (morva plants); nodes and parameters\n"
    "the parameter file lacks are refused, never added. With a bad row nothing is written and\n"
    "every bad row is listed (file:line: node parameter \"value\": reason); otherwise the whole\n"
    "new set replaces the file in one step, as tevo's own save does (parameters.ini with its\n"
    "change counter raised). A file without changes is left as it is.\n"
    "\n"
    "FILE: CSV with \";\" or \",\" between fields and a decimal comma or point, in UTF-8 (with or\n"
    "without a byte order mark) or Windows-1250, under a header naming the columns node,\n"
    "parameter and value; or a JSON snapshot. Prints {\"file\", \"written\", \"changed\": [{\"node\",\n"
    "\"parameter\", \"old\", \"new\"}]}.\n"
    "\n"
    "Usage:\n"
    "  plantctl import FILE [options]\n"
    "\n"
    "Options:\n"
    "  --dry-run                Show what would change; write nothing.\n" PLANTCTL_PLANT_FILE_OPTIONS
    "  -h --help                Show this text.\n";

static int _run_import(const Args& args) {
    const std::string fn = args.at("FILE").asString();
    require_file(fn);
    plantlib::SnapshotPlant plant = plantlib::load_snapshot_plant(located_plant_files(args));
    plantlib::ImportPlan plan = plantlib::plan_import(plant, plantlib::read_snapshot(fn));
    if (!plan.bad.empty()) {
        for (const plantlib::BadRow& bad : plan.bad) std::fprintf(stderr, "%s\n", plantlib::bad_row_text(bad).c_str());
        throw std::runtime_error(fn + ": " + std::to_string(plan.bad.size()) + " bad row" +
                                 (plan.bad.size() == 1 ? "" : "s") + ", nothing written to " + plant.parameters_fn);
    }
    bool dry_run = args.at("--dry-run").asBool();
    // What the write changed, against the file as it was under its lock.
    std::vector<plantlib::ImportChange> changes = dry_run ? plan.changes : plantlib::apply_import(plant, plan);
    plantlib::Record changed = plantlib::Record::array();
    for (const plantlib::ImportChange& c : changes) {
        plantlib::Record item = plantlib::Record::object();
        item["node"] = c.node;
        item["parameter"] = c.parameter;
        item["old"] = c.old_value;
        item["new"] = c.new_value;
        changed.push_back(std::move(item));
    }
    plantlib::Record out = plantlib::Record::object();
    out["file"] = plant.parameters_fn;
    out["written"] = !dry_run && !plan.changes.empty();  // every planned value is in the file
    out["changed"] = std::move(changed);
    print_line(plantlib::json_text(out, plantlib::JsonForm::plain));
    return 0;
}

PLANTCTL_SUBCOMMAND({"import", "load a snapshot into the plant's parameter file, checked as tevo checks",
                     IMPORT_USAGE, _run_import});

}  // namespace plantctl
