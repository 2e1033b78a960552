#include "plantlib/plant/placements.h"

#include "plantlib/text/map_builder.h"

#include "plantlib/plant/node_keys.h"
#include "plantlib/system/safe_replace.h"
#include "plantlib/text/ini.h"
#include "plantlib/text/number_text.h"

#include <stdexcept>
#include <string_view>
#include <vector>

namespace plantlib {

namespace {

struct LegacyName {
    std::string material;
    long long bin = 0;
    long long silo = 0;
};

}  // namespace

std::optional<std::string> ini_get_empty_to_none(const NorvConfigParser& ini, const std::string& section,
                                                 const std::string& key) {
    std::optional<std::string> v = ini.get(section, key, std::nullopt);
    if (!v || v->find_first_not_of(" \t\r\n\f\v") == std::string::npos) return std::nullopt;
    return v;
}

static Record _text_or_null(const std::optional<std::string>& v) { return v ? Record(*v) : Record(); }

static Record _number_or_null(const std::optional<long long>& v) { return v ? Record(*v) : Record(); }

static Record _record(const NorvConfigParser& ini, const std::string& sec, Record type) {
    Record r = Record::object();
    r["type"] = std::move(type);
    r["subtype"] = _text_or_null(ini_get_empty_to_none(ini, sec, "Type"));
    r["name"] = _text_or_null(ini_get_empty_to_none(ini, sec, "Name"));
    r["name_long"] = _text_or_null(ini_get_empty_to_none(ini, sec, "LongName"));
    r["silo_minor"] = _number_or_null(ini.getint(sec, "Silo_Minor", std::nullopt));
    r["substitution"] = _number_or_null(ini.getint(sec, "Substitution", std::nullopt));
    return r;
}

// "_Bin" and, somewhere after it, "_Silo".
static bool _is_legacy(std::string_view name) {
    std::size_t bin = name.find("_Bin");
    return bin != std::string_view::npos && name.find("_Silo", bin + 4) != std::string_view::npos;
}

static LegacyName _split_legacy(const std::string& fn, const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t us; (us = name.find('_', start)) != std::string::npos; start = us + 1)
        parts.push_back(name.substr(start, us - start));
    parts.push_back(name.substr(start));
    if (parts.size() != 3)
        throw PlacementsError("legacy section [" + name + "] of " + fn + " is not material_BinN_SiloN");
    std::optional<long long> bin = parse_whole(std::string_view(parts[1]).substr(std::min<std::size_t>(3, parts[1].size())));
    std::optional<long long> silo = parse_whole(std::string_view(parts[2]).substr(std::min<std::size_t>(4, parts[2].size())));
    if (!bin || !silo)
        throw PlacementsError("legacy section [" + name + "] of " + fn + " has no whole bin or silo number");
    return {parts[0], *bin, *silo};
}

Record placements_from_ini_f(const std::string& fn, const std::optional<SiloToBin>& silo_to_bin) {
    NorvConfigParser ini(fn);
    std::vector<std::string> sections = ini.sections();
    Record placements = Record::object();
    MapBuilder records(placements);
    for (const std::string& sec : sections) {
        if (_is_legacy(sec)) continue;
        std::optional<std::string> type = get_material_type(sec);
        records.set(sec, _record(ini, sec, type ? Record(*type) : Record()));
    }
    if (!silo_to_bin || silo_to_bin->empty()) return placements;
    // A second pass, so a matching legacy section wins wherever it stands in the file.
    for (const std::string& sec : sections) {
        if (!_is_legacy(sec)) continue;
        LegacyName l = _split_legacy(fn, sec);
        auto it = silo_to_bin->find({l.material, l.silo});
        if (it == silo_to_bin->end() || it->second != l.bin) continue;
        records.set(l.material + "Silo" + std::to_string(l.silo), _record(ini, sec, Record(l.material)));
    }
    return placements;
}

static void _set_fields(NorvConfigParser& ini, const std::string& sec, const Record& r) {
    if (!ini.has_section(sec)) ini.add_section(sec);
    ini.set(sec, "Name", r.value("name", Record()));
    ini.set(sec, "LongName", r.value("name_long", Record()));
    ini.set(sec, "Type", r.value("subtype", Record()));
    ini.set(sec, "Silo_Minor", r.value("silo_minor", Record()));
    ini.set(sec, "Substitution", r.value("substitution", Record()));
}

void placements_to_ini_f(const Record& placements, const std::string& fn, const SiloToBin& silo_to_bin) {
    NorvConfigParser ini;
    for (const auto& [k, r] : placements.items()) {
        Record type = r.value("type", Record());
        std::optional<long long> n;
        try {
            n = get_index(k);
        } catch (const std::out_of_range&) {
            // A number too large for a silo (the reader takes any section name): no silo name
            // then, the record goes under its own key.
        }
        if (!type.is_string() || !n) {
            _set_fields(ini, k, r);
            continue;
        }
        const std::string& material = type.get_ref<const std::string&>();
        auto it = silo_to_bin.find({material, *n});
        if (it != silo_to_bin.end())
            _set_fields(ini, material + "_Bin" + std::to_string(it->second) + "_Silo" + std::to_string(*n), r);
        _set_fields(ini, material + "Silo" + std::to_string(*n), r);
    }
    safe_replace(fn, ini.to_bytes());
}

}  // namespace plantlib
