// plantctl placements: what placemnt.ini says lies in each silo, as the plant software reads it.
#include "tools/plant_file_options.h"

#include "plantlib/plant/inventory.h"
#include "plantlib/plant/placements.h"
#include "plantlib/text/json_text.h"

#include <optional>

namespace plantctl {

static const char* const PLACEMENTS_USAGE =
    "Show the placements of a placement file, as JSON: node key -> type, subtype, name,\n"
    "name_long, silo_minor, substitution (null where absent). Without FILE, the placement file\n"
    "and base.ini are found as tevo finds them from the working folder.\n"
    "\n"
    "Usage:\n"
    "  plantctl placements [FILE] [--base-ini BASE]\n"
    "\n"
    "Options:\n"
    "  --base-ini BASE  Take the legacy silo sections (Aggregate_Bin1_Silo3) that this base.ini's\n"
    "                   silo-to-bin map confirms, as tevo does (without it they are ignored).\n"
    "  -h --help        Show this text.\n";

static int _run_placements(const Args& args) {
    const bool given = args.at("FILE").isString();
    const std::string fn = plant_file(args, "FILE", plantlib::PlantFile::placement_ini);
    std::optional<plantlib::SiloToBin> silo_to_bin = given ? silo_to_bin_of_base_option(args) : silo_to_bin_as_tevo(args);
    print_line(plantlib::json_text(plantlib::placements_from_ini_f(fn, silo_to_bin), plantlib::JsonForm::plain));
    return 0;
}

PLANTCTL_SUBCOMMAND({"placements", "show the placements of a placemnt.ini", PLACEMENTS_USAGE, _run_placements});

}  // namespace plantctl
