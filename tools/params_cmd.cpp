// plantctl params: the parameter set tevo reads from a parameters.ini.
#include "plantlib/plant/inventory.h"
#include "plantlib/plant/parameters_ini.h"
#include "tools/plant_file_options.h"

#include "plantlib/text/json_text.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace plantctl {

static const char* const PARAMS_USAGE =
    "Show the parameter set that tevo reads from a parameters.ini, as JSON:\n"
    "node key -> parameter name -> value (null where empty). Without FILE, parameters.ini and\n"
    "base.ini are found as tevo finds them from the working folder.\n"
    "\n"
    "Usage:\n"
    "  plantctl params [FILE] [--base-ini BASE]\n"
    "\n"
    "Options:\n"
    "  --base-ini BASE  Take the legacy silo sections that this base.ini's silo-to-bin map\n"
    "                   confirms, as tevo does (without it every one is taken).\n"
    "  -h --help        Show this text.\n";

static int _run_params(const Args& args) {
    const bool given = args.at("FILE").isString();
    const std::string fn = plant_file(args, "FILE", plantlib::PlantFile::parameters_ini);
    std::optional<plantlib::SiloToBin> silo_to_bin = given ? silo_to_bin_of_base_option(args) : silo_to_bin_as_tevo(args);
    print_line(plantlib::json_text(plantlib::parameters_from_ini_f(fn, silo_to_bin), plantlib::JsonForm::plain));
    return 0;
}

PLANTCTL_SUBCOMMAND({"params", "show the parameter set of a parameters.ini", PARAMS_USAGE, _run_params});

}  // namespace plantctl
