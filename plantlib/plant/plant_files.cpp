#include "plantlib/plant/plant_files.h"

#include "plantlib/plant/locations.h"
#include "plantlib/records/file_helpers.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <filesystem>

namespace plantlib {

namespace {

struct FileSpec {
    const char* what;    // the file's name in the log's words
    const char* option;  // the option that names it
    const std::vector<std::string>* candidates;
};

FileSpec spec_of(PlantFile which) {
    switch (which) {
        case PlantFile::base_ini: return {"base.ini", "--base-ini", &BASE_INI_LOCATIONS};
        case PlantFile::parameters_ini: return {"parameters.ini", "--parameters-ini", &PARAMETERS_INI_LOCATIONS};
        case PlantFile::cfg: return {"tevo.cfg", "--config", &TEVO_CFG_LOCATIONS};
        case PlantFile::placement_ini: return {"placement.ini", "--placement-ini", &PLACEMENT_INI_LOCATIONS};
        case PlantFile::captions: return {"captions", "--captions", &TEVO_CAPTIONS_LOCATIONS};
    }
    return {"", "", nullptr};
}

std::string missing_text(const char* what, const char* option, const std::vector<std::string>& candidates) {
    std::string list;
    for (const std::string& c : candidates) list += (list.empty() ? "" : ", ") + c;
    std::error_code ec;
    const std::string here = std::filesystem::current_path(ec).generic_string();
    return fmt::format("no {} file: looked for {} from the working folder{}; give its path with {}", what, list,
                       ec ? std::string() : " " + here, option);
}

}  // namespace

std::string missing_plant_file_text(PlantFile which) {
    const FileSpec s = spec_of(which);
    return missing_text(s.what, s.option, *s.candidates);
}

// A file not named on the command line is searched for, with the warning that says so.
static std::optional<std::string> _given_or_found(const std::optional<std::string>& given, const char* what,
                                                  const std::vector<std::string>& candidates) {
    if (given) return given;
    spdlog::warn("{} path not specified, trying autodetection", what);
    return try_file(candidates);
}

std::optional<std::string> locate_plant_file(PlantFile which, const std::optional<std::string>& given) {
    const FileSpec s = spec_of(which);
    std::optional<std::string> fn = _given_or_found(given, s.what, *s.candidates);
    if (fn) spdlog::info("using {} in {}", s.what, *fn);
    return fn;
}

static bool _plant_description(const PlantFileOptions& o, LocatedFiles& f, std::string& refusal) {
    f.structure_hjson_fn = o.structure_hjson;
    f.base_ini_fn = o.base_ini;
    if (!o.structure_hjson && !o.base_ini) {
        spdlog::warn("structure.hjson path not specified, trying autodetection");
        f.structure_hjson_fn = try_file(STRUCTURE_HJSON_CANDIDATES);
    }
    if (f.structure_hjson_fn) {
        spdlog::info("using structure.hjson in {}", *f.structure_hjson_fn);
        return true;
    }
    f.base_ini_fn = _given_or_found(o.base_ini, "base.ini", BASE_INI_LOCATIONS);
    if (f.base_ini_fn) {
        spdlog::info("using base.ini in {}", *f.base_ini_fn);
        return true;
    }
    spdlog::critical("neither structure.hjson nor base.ini file!");
    std::vector<std::string> both = STRUCTURE_HJSON_CANDIDATES;
    both.insert(both.end(), BASE_INI_LOCATIONS.begin(), BASE_INI_LOCATIONS.end());
    refusal = missing_text("structure.hjson or base.ini", "--structure-hjson or --base-ini", both);
    return false;
}

static void _optional_file(std::optional<std::string>& field, const std::optional<std::string>& given,
                           const char* what, const std::vector<std::string>& candidates) {
    field = _given_or_found(given, what, candidates);
    if (field)
        spdlog::info("using {} in {}", what, *field);
    else
        spdlog::warn("no {} file!", what);
}

static bool _parameter_file(const PlantFileOptions& o, LocatedFiles& f, std::string& refusal) {
    f.parameters_ini_fn = o.parameters_ini;
    f.parameters_hjson_fn = _given_or_found(o.parameters_hjson, "parameters.hjson", PARAMETERS_HJSON_CANDIDATES);
    if (f.parameters_hjson_fn) {
        spdlog::info("using parameters.hjson in {}", *f.parameters_hjson_fn);
        return true;
    }
    f.parameters_ini_fn = _given_or_found(o.parameters_ini, "parameters.ini", PARAMETERS_INI_LOCATIONS);
    if (f.parameters_ini_fn) {
        spdlog::info("using parameters.ini in {}", *f.parameters_ini_fn);
        return true;
    }
    spdlog::critical("neither parameters.hjson nor parameters.ini file specified!");
    std::vector<std::string> both = PARAMETERS_HJSON_CANDIDATES;
    both.insert(both.end(), PARAMETERS_INI_LOCATIONS.begin(), PARAMETERS_INI_LOCATIONS.end());
    refusal = missing_text("parameters.hjson or parameters.ini", "--parameters-hjson or --parameters-ini", both);
    return false;
}

static bool _mode_check(const LocatedFiles& f, std::string& refusal) {
    if (!f.morva && f.parameters_hjson_fn) {
        spdlog::critical("parameters.hjson detected but --morva was not specified - refusing to continue");
        refusal = "a morva plant (" + *f.parameters_hjson_fn + "): add --morva";
        return false;
    }
    if (f.morva && !f.parameters_hjson_fn) {
        spdlog::critical("parameters.hjson not detected but --morva was specified - refusing to continue");
        refusal = "--morva, but no parameters.hjson: " +
                  missing_text("parameters.hjson", "--parameters-hjson", PARAMETERS_HJSON_CANDIDATES);
        return false;
    }
    return true;
}

// The limits file and the captions file belong to parameters.ini; without it they are neither
// searched for nor required, but paths given for them stay in the record.
static bool _limits_and_captions(const PlantFileOptions& o, LocatedFiles& f, std::string& refusal) {
    f.cfg_fn = o.config;
    f.captions_fn = o.captions;
    if (!f.parameters_ini_fn) return true;
    f.cfg_fn = _given_or_found(o.config, "tevo.cfg", TEVO_CFG_LOCATIONS);
    if (!f.cfg_fn) {
        spdlog::critical("no tevo.cfg file!");
        refusal = missing_plant_file_text(PlantFile::cfg);
        return false;
    }
    spdlog::info("using tevo.cfg in {}", *f.cfg_fn);
    f.captions_fn = _given_or_found(o.captions, "captions", TEVO_CAPTIONS_LOCATIONS);
    if (f.captions_fn)
        spdlog::info("using captions in {}", *f.captions_fn);
    else
        spdlog::error("no captions file!");
    return true;
}

static bool _placement_file(const PlantFileOptions& o, LocatedFiles& f, std::string& refusal) {
    f.placement_ini_fn = _given_or_found(o.placement_ini, "placement.ini", PLACEMENT_INI_LOCATIONS);
    if (!f.placement_ini_fn) {
        spdlog::critical("no placement.ini file!");
        refusal = missing_plant_file_text(PlantFile::placement_ini);
        return false;
    }
    spdlog::info("using placement.ini in {}", *f.placement_ini_fn);
    return true;
}

std::optional<LocatedFiles> discover_plant_files(const PlantFileOptions& o, std::string* refusal) {
    std::string why;
    auto refused = [&]() -> std::optional<LocatedFiles> {
        if (refusal) *refusal = why;
        return std::nullopt;
    };
    LocatedFiles f;
    f.morva = o.morva;
    f.quick = o.quick;
    if (!_plant_description(o, f, why)) return refused();
    _optional_file(f.schema_hjson_fn, o.schema_hjson, "schema.hjson", SCHEMA_HJSON_CANDIDATES);
    _optional_file(f.captions_json_fn, o.captions_json, "captions.json", CAPTIONS_JSON_CANDIDATES);
    if (!_parameter_file(o, f, why)) return refused();
    if (!_mode_check(f, why)) return refused();
    if (!_limits_and_captions(o, f, why)) return refused();
    if (!_placement_file(o, f, why)) return refused();
    return f;
}

}  // namespace plantlib
