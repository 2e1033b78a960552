#include "app/plant_annotations.h"

#include "plantlib/node_keys.h"

#include <fmt/format.h>

namespace tevo {

using plantlib::Record;

Record add_material_type_and_index(const Record& record, const std::string& k) {
    Record out = record;
    auto [material, index] = plantlib::get_material_type_and_index(k);
    out["_material_type"] = material ? Record(std::string(*material)) : Record();
    out["_index"] = index ? Record(*index) : Record();
    return out;
}

Record fill_material_type_and_index(const Record& stru) {
    Record out = Record::object();
    Record::object_t& map = out.get_ref<Record::object_t&>();
    map.reserve(stru.size());
    for (const auto& [k, record] : stru.items()) map.emplace_back(k, add_material_type_and_index(record, k));
    return out;
}

static std::string _text_field(const Record& record, const char* field) {
    auto it = record.find(field);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A node key without a material class or number still gets a readable name: the missing part
// is left out ("{WaterFlowmeter}" for WaterAdditionalFlowmeter, "{Silo} 3" for a key Silo3), so
// no empty or half placeholder ever reaches a page.
static std::string _material_kind(const Record& record, const char* kind) {
    std::string m = _text_field(record, "_material_type");
    return "{" + (m.empty() && *kind == '\0' ? std::string("Silo") : m + kind) + "}";
}

static std::string _numbered(const std::string& braced, const Record& record) {
    auto it = record.find("_index");
    if (it == record.end() || !it->is_number_integer()) return braced;
    return fmt::format("{} {}", braced, it->get<long long>());
}

std::optional<std::string> gen_human_name(const std::string& k, const Record& record) {
    const std::string type = _text_field(record, "_type");
    if (k == "WaterAdditionalSilo") return "{Additional_water}";
    if (type == "Silo" || type == "FlowSilo") return _numbered(_material_kind(record, ""), record);
    if (type == "Bin" || type == "SBMBin") return _numbered(_material_kind(record, "Bin"), record);
    if (type == "Scale") return _numbered(_material_kind(record, "Scale"), record);
    if (type == "Flowmeter") return _numbered(_material_kind(record, "Flowmeter"), record);
    if (type == "Mixer" || type == "LiftedMixer") return "{Mixer}";
    if (type == "Lift") return "{Lift}";
    if (type == "Conveyer") {
        if (!_text_field(record, "scale").empty()) return _numbered("{WeighingConveyer}", record);
        if (k == "ConcreteConveyer") return "{ConcreteConveyer}";
        if (_text_field(record, "sink") == "Mixer1") return "{InclinedConveyer}";
        return _numbered("{Conveyer}", record);
    }
    if (type == "Screw") return _numbered(_material_kind(record, "Screw"), record);
    if (type == "Compressor") return _numbered("{Compressor}", record);
    if (type == "Semaphore") return "{Semaphore}";
    if (type == "Horn") return "{Horn}";
    return std::nullopt;
}

Record fill_human_names(const Record& stru) {
    Record out = Record::object();
    Record::object_t& map = out.get_ref<Record::object_t&>();
    map.reserve(stru.size());
    for (const auto& [k, record] : stru.items()) {
        Record named = record;
        if (_text_field(record, "_human_name").empty()) named["_human_name"] = gen_human_name(k, record).value_or(k);
        map.emplace_back(k, std::move(named));
    }
    return out;
}

static void _raise(Record& entry, long long n) {
    if (!entry.is_number_integer() || entry.get<long long>() < n) entry = n;
}

Record get_node_counts(const Record& stru) {
    Record counts = {{"silos", Record::object()}, {"bins", Record::object()}, {"scales", Record::object()}};
    for (const auto& [k, record] : stru.items()) {
        auto n = plantlib::get_index(k);
        if (!n) continue;
        auto material = plantlib::get_material_type(k);
        const std::string type = _text_field(record, "_type");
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

plantlib::SiloToBin silo_to_bin_from_structure(const Record& stru) {
    plantlib::SiloToBin map;
    for (const auto& [k, record] : stru.items()) {
        const std::string type = _text_field(record, "_type");
        if (type != "Silo" && type != "FlowSilo") continue;
        auto [material, silo] = plantlib::get_material_type_and_index(k);
        if (!material || !silo) continue;
        std::string sink = _text_field(record, "sink");
        if (sink.empty()) continue;
        auto bin = plantlib::get_material_type_and_index(sink).second;
        if (!bin) continue;
        map[{std::string(*material), *silo}] = *bin;
    }
    return map;
}

}  // namespace tevo
