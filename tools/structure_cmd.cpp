// plantctl structure: a structure file as tevo sees it, annotated, with what is derived from it.
#include "tools/plantctl.h"

#include "plantlib/plant/inventory.h"
#include "plantlib/plant/structure.h"
#include "plantlib/text/json_text.h"

namespace plantctl {

static const char USAGE[] =
    R"(Reads a structure file, adds each node's material class, index, human name and sources,
and prints them with the node counts, the silo-to-bin map and the index of signal names.

Usage:
  plantctl structure FILE
  plantctl structure --help
)";

static int run_structure(const Args& args) {
    const std::string fn = args.at("FILE").asString();
    // As tevo's start-up reads it: a record without "_type" is shown and not counted.
    plantlib::Record stru = plantlib::fill_human_names(
        plantlib::fill_material_type_and_index(plantlib::structure_from_structure_hjson_pre(fn)));
    plantlib::Record out = plantlib::Record::object();
    out["structure"] = plantlib::add_sources_to_records(stru);
    out["node_counts"] = plantlib::get_node_counts(stru);
    out["silo_to_bin"] = plantlib::silo_to_bin_record(plantlib::silo_to_bin_from_structure(stru));
    out["signals"] = plantlib::find_signal_symbolic_names(stru);
    print_line(plantlib::json_text(out, plantlib::JsonForm::plain));
    return 0;
}

PLANTCTL_SUBCOMMAND({"structure", "read a structure file with its annotations, counts and signals", USAGE,
                     run_structure});

}  // namespace plantctl
