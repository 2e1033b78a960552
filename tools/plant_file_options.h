// The plant-file options of tevo's command line, for the subcommands that find a plant's files as
// tevo does (export, import): the same names, the same search lists from the working folder.
#pragma once

#include "plantlib/plant/plant_files.h"
#include "tools/plantctl.h"

namespace plantctl {

// The option lines of a usage text, as tevo's usage names them.
#define PLANTCTL_PLANT_FILE_OPTIONS                                                   \
    "  --morva                  The plant is a morva plant (parameters.hjson).\n"     \
    "  --structure-hjson <fn>   Path to structure.hjson file.\n"                      \
    "  --parameters-hjson <fn>  Path to parameters.hjson file.\n"                     \
    "  --schema-hjson <fn>      Path to schema.hjson file.\n"                         \
    "  --captions-json <fn>     Path to captions.json file.\n"                        \
    "  --config <fn>            Path to tevo.cfg file.\n"                             \
    "  --base-ini <fn>          Path to base.ini file.\n"                             \
    "  --parameters-ini <fn>    Path to parameters.ini file.\n"                       \
    "  --placement-ini <fn>     Path to placement.ini file.\n"                        \
    "  --captions <fn>          Path to captions file.\n"

// The files tevo would use with these options, found (and logged) as tevo finds them. Throws
// std::runtime_error where tevo's start would be refused.
plantlib::LocatedFiles located_plant_files(const Args& args);

// One plant file: the path given as name (an option or a positional argument), or the one tevo
// would find from the working folder. Throws std::runtime_error naming the file, where it was
// looked for and the option that names it.
std::string plant_file(const Args& args, const char* name, plantlib::PlantFile which);

}  // namespace plantctl
