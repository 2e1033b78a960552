// plantctl placements: what placemnt.ini says lies in each silo, as the plant software reads it.
#include "tools/plantctl.h"

#include "plantlib/inventory.h"
#include "plantlib/placements.h"

#include <optional>

namespace plantctl {

static const char USAGE[] =
    "Print the placements of a placement file: node key -> type, subtype, name, name_long,\n"
    "silo_minor, substitution (null where absent). Legacy sections (Aggregate_Bin1_Silo3) count\n"
    "only with --base-ini, whose silo-to-bin map must name their bin.\n"
    "\n"
    "Usage:\n"
    "  plantctl placements FILE [--base-ini BASE]\n"
    "\n"
    "Options:\n"
    "  --base-ini BASE  base.ini whose silo-to-bin map selects the legacy sections.\n";

static int _run(const Args& args) {
    std::optional<plantlib::SiloToBin> silo_to_bin;
    if (args.at("--base-ini")) silo_to_bin = plantlib::load_silo_to_bin_mapping(args.at("--base-ini").asString());
    plantlib::Record placements = plantlib::placements_from_ini_f(args.at("FILE").asString(), silo_to_bin);
    print_line(placements.dump(2, ' ', false));
    return 0;
}

PLANTCTL_SUBCOMMAND({"placements", "print the placements of a placemnt.ini", USAGE, _run});

}  // namespace plantctl
