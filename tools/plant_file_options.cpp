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
    for (const plantlib::PlantFileOption& option : plantlib::PLANT_FILE_OPTIONS)
        o.*option.field = _path(args, option.name);
    std::optional<plantlib::LocatedFiles> f = plantlib::discover_plant_files(o);
    if (!f) throw std::runtime_error("the plant's files were not found as tevo finds them (see the log above)");
    return *f;
}

}  // namespace plantctl
