// Where the plant software looks for its files, in order: relative candidates are taken from the
// working directory (a folder beside the program's own), absolute ones lie under the plant root.
#pragma once

#include <string>
#include <vector>

namespace plantlib {

// The limits file's one place.
inline const std::vector<std::string> TEVO_CFG_LOCATIONS = {"/kelda/tevo/data/tevo.cfg"};

inline const std::vector<std::string> STRUCTURE_HJSON_CANDIDATES = {"../set/structure.hjson",
                                                                    "/kelda/set/structure.hjson"};
inline const std::vector<std::string> SCHEMA_HJSON_CANDIDATES = {"./schema.hjson", "../set/schema.hjson",
                                                                 "/kelda/set/schema.hjson"};
inline const std::vector<std::string> CAPTIONS_JSON_CANDIDATES = {"./captions.json"};
inline const std::vector<std::string> PARAMETERS_HJSON_CANDIDATES = {"../set/parameters.hjson",
                                                                     "/kelda/set/parameters.hjson"};

inline const std::vector<std::string> BASE_INI_LOCATIONS = {
    "../set/base.ini", "../set/base/base.ini", "/kelda/set/base.ini", "/kelda/set/base/base.ini"};

inline const std::vector<std::string> PARAMETERS_INI_LOCATIONS = {
    "../set/parameters.ini", "../set/parameters/parameters.ini", "/kelda/set/parameters.ini",
    "/kelda/set/parameters/parameters.ini"};

// The file is spelled "placemnt.ini" on every plant.
inline const std::vector<std::string> PLACEMENT_INI_LOCATIONS = {
    "../comm/placemnt.ini", "../comm/placemnt/placemnt.ini", "../comm/cs/placemnt/placemnt.ini",
    "../comm/sk/placemnt/placemnt.ini", "../comm/en/placemnt/placemnt.ini", "/kelda/comm/placemnt.ini",
    "/kelda/comm/placemnt/placemnt.ini", "/kelda/comm/cs/placemnt/placemnt.ini",
    "/kelda/comm/sk/placemnt/placemnt.ini", "/kelda/comm/en/placemnt/placemnt.ini"};

// Language by language (Czech, then Slovak), each relative before absolute; tevo.ini has no
// absolute place.
inline const std::vector<std::string> TEVO_CAPTIONS_LOCATIONS = {
    "../lingual/data/tevo.ini", "../lingual/data/cs/tevo.cs", "/kelda/lingual/data/cs/tevo.cs",
    "../lingual/data/sk/tevo.sk", "/kelda/lingual/data/sk/tevo.sk"};

inline const std::vector<std::string> MATERIAL_INI_LOCATIONS = {
    "../comm/material.ini", "../comm/material/material.ini", "../comm/cs/material/material.ini",
    "../comm/sk/material/material.ini", "../comm/en/material/material.ini", "/kelda/comm/material.ini",
    "/kelda/comm/material/material.ini", "/kelda/comm/cs/material/material.ini",
    "/kelda/comm/sk/material/material.ini", "/kelda/comm/en/material/material.ini"};

inline const std::vector<std::string> SETTINGS_INI_LOCATIONS = {
    "../set/settings.ini", "../set/settings/settings.ini", "/kelda/set/settings.ini",
    "/kelda/set/settings/settings.ini"};

// File-name patterns for try_file_glob.
inline const std::vector<std::string> SIGNALS_DAT_LOCATIONS = {
    "../signalsrecorder/signals*.dat", "../signalsrecorder/signals*.jsons",
    "../signalsrecorder/signals*.jsons.xz", "../signalsrecorder/signals*.msgpack",
    "../signalsrecorder/signals*.msgpack.xz", "/kelda/signalsrecorder/signals*.dat",
    "/kelda/signalsrecorder/signals*.jsons", "/kelda/signalsrecorder/signals*.jsons.xz",
    "/kelda/signalsrecorder/signals*.msgpack", "/kelda/signalsrecorder/signals*.msgpack.xz",
    "/kelda/history/signals/signals*.dat", "/kelda/history/signals/signals*.jsons",
    "/kelda/history/signals/signals*.jsons.xz", "/kelda/history/signals/signals*.msgpack",
    "/kelda/history/signals/signals*.msgpack.xz"};

// Directories, for try_dir.
inline const std::vector<std::string> CTR_MAN_LOCATIONS = {
    "../comm/ctr_man", "../comm/cs/ctr_man", "../comm/sk/ctr_man",
    "/kelda/comm/ctr_man", "/kelda/comm/cs/ctr_man", "/kelda/comm/sk/ctr_man"};
inline const std::vector<std::string> DIS_MAN_LOCATIONS = {
    "../comm/dis_man", "../comm/cs/dis_man", "../comm/sk/dis_man",
    "/kelda/comm/dis_man", "/kelda/comm/cs/dis_man", "/kelda/comm/sk/dis_man"};
inline const std::vector<std::string> MAN_CTR_LOCATIONS = {
    "../comm/man_ctr", "../comm/cs/man_ctr", "../comm/sk/man_ctr",
    "/kelda/comm/man_ctr", "/kelda/comm/cs/man_ctr", "/kelda/comm/sk/man_ctr"};
inline const std::vector<std::string> MAN_DIS_LOCATIONS = {
    "../comm/man_dis", "../comm/cs/man_dis", "../comm/sk/man_dis",
    "/kelda/comm/man_dis", "/kelda/comm/cs/man_dis", "/kelda/comm/sk/man_dis"};

}  // namespace plantlib
