// plantctl placements: what placemnt.ini says lies in each silo, as the plant software reads it.
#include "tools/plantctl.h"

#include "plantlib/plant/inventory.h"
#include "plantlib/plant/placements.h"
#include "plantlib/text/json_text.h"

#include <optional>

namespace plantctl {

static const char* const PLACEMENTS_USAGE =
    "Show the placements of a placement file, as JSON: node key -> type, subtype, name,\n"
    "name_long, silo_minor, substitution (null where absent).\n"
    "\n"
    "Usage:\n"
    "  plantctl placements FILE [--base-ini BASE]\n"
    "\n"
    "Options:\n"
    "  --base-ini BASE  Take the legacy silo sections (Aggregate_Bin1_Silo3) that this base.ini's\n"
    "                   silo-to-bin map confirms, as tevo does (without it they are ignored).\n"
    "  -h --help        Show this text.\n";

static int _run_placements(const Args& args) {
    const std::string fn = args.at("FILE").asString();
    require_file(fn);
    std::optional<plantlib::SiloToBin> silo_to_bin = silo_to_bin_of_base_option(args);
    print_line(plantlib::json_text(plantlib::placements_from_ini_f(fn, silo_to_bin), plantlib::JsonForm::plain));
    return 0;
}

PLANTCTL_SUBCOMMAND({"placements", "show the placements of a placemnt.ini", PLACEMENTS_USAGE, _run_placements});

}  // namespace plantctl
