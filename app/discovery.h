// Finding the plant's files: each one named by its option or taken from a search list. The
// rules live in plantlib/plant_files, which plantctl's snapshots follow too.
#pragma once

#include "app/command_line.h"
#include "plantlib/plant_files.h"

#include <optional>

namespace tevo {

using plantlib::CAPTIONS_JSON_CANDIDATES;
using plantlib::LocatedFiles;
using plantlib::PARAMETERS_HJSON_CANDIDATES;
using plantlib::SCHEMA_HJSON_CANDIDATES;
using plantlib::STRUCTURE_HJSON_CANDIDATES;
using plantlib::TEVO_CFG_LOCATIONS;

// Looks every file up, logging each step; nullopt (after its CRITICAL record) when a required
// file is missing or the files found contradict the chosen mode.
inline std::optional<LocatedFiles> discover(const Options& o) { return plantlib::discover_plant_files(o); }

}  // namespace tevo
