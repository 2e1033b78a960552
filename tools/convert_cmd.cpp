// plantctl convert: a kelda plant's base.ini, parameters.ini and settings.ini as a structure.hjson.
#include "tools/plantctl.h"

#include "plantlib/plant/legacy_structure.h"
#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"

#include <spdlog/spdlog.h>

#include <filesystem>

namespace plantctl {

static const char CONVERT_USAGE[] =
    R"(Converts a kelda plant's description, parameters and calibration into the structure of a
morva plant and prints it as Hjson, a structure.hjson that tevo --morva reads (JSON with --json).
Each step of the conversion is logged on standard error.

Usage:
  plantctl convert BASE PARAMS SETTINGS [--json]
  plantctl convert --help

Options:
  --json     Print JSON instead of Hjson.
  -h --help  Show this text.
)";

static int run_convert(const Args& args) {
    const std::string base = args.at("BASE").asString();
    const std::string params = args.at("PARAMS").asString();
    const std::string settings = args.at("SETTINGS").asString();
    for (const std::string& fn : {base, params, settings}) refuse_special_file(fn);
    // A plant may have no parameters.ini yet; its structure is still worth having.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(params, ec))
        spdlog::warn("parameters file {} not found, no legacy parameters taken over", params);
    plantlib::Record records = plantlib::structure_from_base_ini_pre(base, params, settings);
    print_line(args.at("--json").asBool() ? plantlib::json_text(records, plantlib::JsonForm::plain)
                                           : plantlib::hjson_text(records));
    return 0;
}

PLANTCTL_SUBCOMMAND({"convert", "convert a kelda plant (base.ini, parameters.ini, settings.ini) into a structure",
                     CONVERT_USAGE, run_convert});

}  // namespace plantctl
