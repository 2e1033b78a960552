// Finding a plant's files as tevo does: each one named by its option or taken from a search list
// (relative candidates from the working folder, absolute ones under /kelda), with the log
// records that say which. tevo's start and plantctl's snapshots find the same files this way.
#pragma once

#include "plantlib/plant/locations.h"

#include <optional>
#include <string>
#include <vector>

namespace plantlib {

// The command line's choices: the two flags and a path for each file that was named.
struct PlantFileOptions {
    bool morva = false;
    bool quick = false;
    std::optional<std::string> structure_hjson;
    std::optional<std::string> parameters_hjson;
    std::optional<std::string> schema_hjson;
    std::optional<std::string> captions_json;
    std::optional<std::string> config;
    std::optional<std::string> base_ini;
    std::optional<std::string> parameters_ini;
    std::optional<std::string> placement_ini;
    std::optional<std::string> captions;
};

// The file options by their names on the command line, for every parser of them.
struct PlantFileOption {
    const char* name;
    std::optional<std::string> PlantFileOptions::*field;
};
inline const std::vector<PlantFileOption> PLANT_FILE_OPTIONS = {
    {"--structure-hjson", &PlantFileOptions::structure_hjson},
    {"--parameters-hjson", &PlantFileOptions::parameters_hjson},
    {"--schema-hjson", &PlantFileOptions::schema_hjson},
    {"--captions-json", &PlantFileOptions::captions_json},
    {"--config", &PlantFileOptions::config},
    {"--base-ini", &PlantFileOptions::base_ini},
    {"--parameters-ini", &PlantFileOptions::parameters_ini},
    {"--placement-ini", &PlantFileOptions::placement_ini},
    {"--captions", &PlantFileOptions::captions},
};

// Every path stays exactly as its option or search list has it: never resolved or tested.
struct LocatedFiles {
    std::optional<std::string> structure_hjson_fn;
    std::optional<std::string> base_ini_fn;
    std::optional<std::string> schema_hjson_fn;
    std::optional<std::string> captions_json_fn;
    std::optional<std::string> parameters_hjson_fn;
    std::optional<std::string> parameters_ini_fn;
    std::optional<std::string> cfg_fn;
    std::optional<std::string> captions_fn;
    std::optional<std::string> placement_ini_fn;
    bool morva = false;
    bool quick = false;
};

// Looks every file up, logging each step; nullopt (after its CRITICAL record) when a required
// file is missing or the files found contradict the chosen mode. refusal, when given, then
// gets what a technician can act on: which file is missing, where it was looked for and the
// option that names it (or which option the files found ask for).
std::optional<LocatedFiles> discover_plant_files(const PlantFileOptions& o, std::string* refusal = nullptr);

// The plant files that discovery finds one by one.
enum class PlantFile { base_ini, parameters_ini, cfg, placement_ini, captions };

// One file as discovery finds it: the given path (logged "using ... in ..."), or the first
// candidate of its search list, after the WARNING "... path not specified, trying
// autodetection". nullopt when none exists.
std::optional<std::string> locate_plant_file(PlantFile which, const std::optional<std::string>& given);

// "no tevo.cfg file: looked for /kelda/tevo/data/tevo.cfg from the working folder /kelda/work;
// give its path with --config": for a file that locate_plant_file did not find.
std::string missing_plant_file_text(PlantFile which);

}  // namespace plantlib
