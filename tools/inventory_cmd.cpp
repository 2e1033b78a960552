// plantctl inventory: the node counts and the silo-to-bin map tevo derives from a base.ini.
#include "plantlib/plant/inventory.h"
#include "tools/plant_file_options.h"

#include "plantlib/text/json_text.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace plantctl {

static const char* const INVENTORY_USAGE =
    "Show the node counts and the silo-to-bin map that tevo derives from a base.ini, as JSON:\n"
    "{\"node_counts\": ..., \"silo_to_bin\": [[material, silo, bin], ...]}. Without --base-ini,\n"
    "base.ini is found as tevo finds it from the working folder.\n"
    "\n"
    "Usage:\n"
    "  plantctl inventory [--base-ini BASE]\n"
    "\n"
    "Options:\n"
    "  --base-ini BASE  The plant description to read.\n"
    "  -h --help        Show this text.\n";

static int _run_inventory(const Args& args) {
    const std::string fn = plant_file(args, "--base-ini", plantlib::PlantFile::base_ini);
    plantlib::Record out = plantlib::Record::object();
    out["node_counts"] = plantlib::get_node_counts_legacy(fn);
    out["silo_to_bin"] = plantlib::silo_to_bin_record(plantlib::load_silo_to_bin_mapping(fn));
    print_line(plantlib::json_text(out, plantlib::JsonForm::plain));
    return 0;
}

PLANTCTL_SUBCOMMAND({"inventory", "show the node counts and silo-to-bin map of a base.ini", INVENTORY_USAGE,
                     _run_inventory});

}  // namespace plantctl
