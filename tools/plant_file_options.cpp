#include "tools/plant_file_options.h"

#include <stdexcept>

namespace plantctl {

static std::optional<std::string> _path(const Args& args, const char* name) {
    const docopt::value& v = args.at(name);
    return v && v.isString() ? std::optional<std::string>(v.asString()) : std::nullopt;
}

plantlib::LocatedFiles located_plant_files(const Args& args) {
    plantlib::PlantFileOptions o;
    o.morva = args.at("--morva").asBool();
    o.structure_hjson = _path(args, "--structure-hjson");
    o.parameters_hjson = _path(args, "--parameters-hjson");
    o.schema_hjson = _path(args, "--schema-hjson");
    o.captions_json = _path(args, "--captions-json");
    o.config = _path(args, "--config");
    o.base_ini = _path(args, "--base-ini");
    o.parameters_ini = _path(args, "--parameters-ini");
    o.placement_ini = _path(args, "--placement-ini");
    o.captions = _path(args, "--captions");
    std::optional<plantlib::LocatedFiles> f = plantlib::discover_plant_files(o);
    if (!f) throw std::runtime_error("the plant's files were not found as tevo finds them (see the log above)");
    return *f;
}

}  // namespace plantctl
