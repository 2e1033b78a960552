#include "plantlib/plant/inventory.h"

#include "plantlib/plant/node_keys.h"
#include "plantlib/plant/structure.h"
#include "plantlib/text/ini.h"

#include <utility>

namespace plantlib {

Record get_node_counts_legacy(const std::string& base_ini_fn) {
    NorvConfigParser ini(base_ini_fn);
    Record silos = Record::object(), bins = Record::object(), scales = Record::object();
    for (const char* material : {"Admixture", "Aggregate", "Cement", "Water"}) {
        long long n_bins = ini.getint(material, "Bins");
        long long n_scales = ini.getint(material, "Scales");
        // The largest bin's "Silos" is the material's count, not their sum.
        long long n_silos = 0;
        for (long long b = 1; b <= n_bins; ++b)
            n_silos = std::max(n_silos, ini.getint(std::string(material) + "_Bin" + std::to_string(b), "Silos"));
        silos[material] = n_silos;
        bins[material] = n_bins;
        scales[material] = n_scales;
    }
    Record counts = Record::object();
    counts["silos"] = std::move(silos);
    counts["bins"] = std::move(bins);
    counts["scales"] = std::move(scales);
    counts["mixers"] = ini.getint("Structure", "Mixers");
    counts["lifts"] = ini.getint("Structure", "Lifts");
    counts["conveyers"] = ini.getint("Structure", "Conveyers");
    return counts;
}

SiloToBin load_silo_to_bin_mapping(const std::string& base_ini_fn) {
    return load_silo_to_bin_mapping(NorvConfigParser(base_ini_fn));
}

SiloToBin load_silo_to_bin_mapping(const NorvConfigParser& ini) {
    static const std::pair<const char*, const char*> ABBREVIATIONS[] = {
        {"Aggregate", "AGG"}, {"Cement", "CEM"}, {"Water", "WTR"}, {"Admixture", "ADM"}};
    const std::string sec = "BinaryOutput_Signals";
    if (!ini.has_section(sec)) throw MissingSectionError("no section [" + sec + "] in " + ini.source());
    SiloToBin silo_to_bin;
    for (const auto& [material, abbr] : ABBREVIATIONS) {
        for (long long s = 1; s <= 9; ++s) {
            for (long long b = 1; b <= 9; ++b) {
                std::string key = "O_" + std::string(abbr) + std::to_string(s) + "intoBin" + std::to_string(b);
                std::optional<std::string> value = ini.get(sec, key, std::optional<std::string>());
                // An empty value counts as wired here, unlike for the signal readers.
                if (!value || *value == "x" || *value == "255") continue;
                silo_to_bin[{material, s}] = b;  // scanned upward: the highest bin wins
            }
        }
    }
    return silo_to_bin;
}

Record silo_to_bin_record(const SiloToBin& silo_to_bin) {
    Record list = Record::array();
    for (const auto& [silo, bin] : silo_to_bin) list.push_back(Record::array({silo.first, silo.second, bin}));
    return list;
}

static void _raise(Record& entry, long long n) {
    if (!entry.is_number_integer() || entry.get<long long>() < n) entry = n;
}

Record get_node_counts(const Record& stru) {
    Record counts = {{"silos", Record::object()}, {"bins", Record::object()}, {"scales", Record::object()}};
    for (const auto& [k, record] : stru.items()) {
        auto n = get_index(k);
        if (!n) continue;
        auto material = get_material_type(k);
        const std::string type = text_field(record, "_type");
        const char* group = nullptr;
        if (type == "Silo" || type == "FlowSilo") group = "silos";
        else if (type == "Bin" || type == "SBMBin") group = "bins";
        else if (type == "Scale" || type == "Flowmeter") group = "scales";
        if (group) {
            if (material) _raise(counts[group][std::string(*material)], *n);
            continue;
        }
        if (type == "Mixer" || type == "LiftedMixer") _raise(counts["mixers"], *n);
        else if (type == "Lift") _raise(counts["lifts"], *n);
        else if (type == "Conveyer") _raise(counts["conveyers"], *n);
    }
    return counts;
}

SiloToBin silo_to_bin_from_structure(const Record& stru) {
    SiloToBin map;
    for (const auto& [k, record] : stru.items()) {
        const std::string type = text_field(record, "_type");
        if (type != "Silo" && type != "FlowSilo") continue;
        auto [material, silo] = get_material_type_and_index(k);
        if (!material || !silo) continue;
        std::string sink = text_field(record, "sink");
        if (sink.empty()) continue;
        auto bin = get_material_type_and_index(sink).second;
        if (!bin) continue;
        map[{std::string(*material), *silo}] = *bin;
    }
    return map;
}

}  // namespace plantlib
