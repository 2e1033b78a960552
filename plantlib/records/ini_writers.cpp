#include "plantlib/records/ini_writers.h"

#include "plantlib/system/safe_replace.h"
#include "plantlib/text/ini.h"

#include <fmt/format.h>

namespace plantlib {

static void _set(NorvConfigParser& ini, std::string_view section, const std::string& key, const Record& value) {
    if (value.is_object() || value.is_array())
        throw IniWriterError(fmt::format("key {} for section [{}] holds a {}, which no INI value can hold", key,
                                         section, value.type_name()));
    ini.set(section, key, value);
}

static void _add_section(NorvConfigParser& ini, std::string_view section) {
    if (!ini.has_section(section)) ini.add_section(section);
}

void dict_to_ini(const Record& d, NorvConfigParser& ini, std::string_view section,
                 const std::optional<std::string>& prefix) {
    if (!d.is_object()) throw IniWriterError(fmt::format("a map for section [{}] is a {}", section, d.type_name()));
    _add_section(ini, section);
    for (const auto& [key, value] : d.items()) {
        if (key.starts_with('_')) continue;
        _set(ini, section, prefix ? *prefix + "_" + key : key, value);
    }
}

void nested_dict_to_ini(const Record& d, NorvConfigParser& ini, std::string_view section) {
    if (!d.is_object()) throw IniWriterError(fmt::format("a map for section [{}] is a {}", section, d.type_name()));
    _add_section(ini, section);
    for (const auto& [key, value] : d.items()) {
        if (key.starts_with('_')) continue;
        if (!value.is_array()) {
            _set(ini, section, key, value);
            continue;
        }
        for (const Record& entry : value) {
            auto k = entry.is_object() ? entry.find("_k_orig") : entry.end();
            if (!entry.is_object() || k == entry.end() || !k->is_string())
                throw IniWriterError(fmt::format("an entry of {} for section [{}] is no map with a _k_orig: {}", key,
                                                 section, entry.dump()));
            dict_to_ini(entry, ini, section, k->get<std::string>());
        }
    }
}

void dict_to_ini_f(const Record& d, const std::string& fn, std::string_view section,
                   const std::optional<std::string>& prefix) {
    NorvConfigParser ini(fn);
    dict_to_ini(d, ini, section, prefix);
    safe_replace(fn, ini.to_bytes());
}

void nested_dict_to_ini_f(const Record& d, const std::string& fn, std::string_view section) {
    NorvConfigParser ini(fn);
    nested_dict_to_ini(d, ini, section);
    safe_replace(fn, ini.to_bytes());
}

}  // namespace plantlib
