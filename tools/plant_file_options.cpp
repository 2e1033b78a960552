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
    std::string refusal;
    std::optional<plantlib::LocatedFiles> f = plantlib::discover_plant_files(o, &refusal);
    if (!f) throw std::runtime_error(refusal);
    return *f;
}

std::string plant_file(const Args& args, const char* name, plantlib::PlantFile which) {
    std::optional<std::string> fn = _path(args, name);
    // A file named on the command line is taken as it is, without a word.
    if (!fn) fn = plantlib::locate_plant_file(which, std::nullopt);
    if (!fn) throw std::runtime_error(plantlib::missing_plant_file_text(which));
    require_file(*fn);
    return *fn;
}

}  // namespace plantctl
