#include "plantlib/plant/structure.h"

#include "plantlib/plant/node_keys.h"
#include "plantlib/text/hjson.h"

#include <fmt/format.h>

#include <string_view>
#include <unordered_map>

namespace plantlib {

Record structure_from_structure_hjson_pre(const std::filesystem::path& fn) {
    Record stru = read_hjson_file(fn);
    if (!stru.is_object()) throw StructureError("structure " + fn.string() + " is not a map of nodes");
    for (const auto& [k, record] : stru.items())
        if (!record.is_object()) throw StructureError("node " + k + " in " + fn.string() + " is not a map");
    return stru;
}

Record add_material_type_and_index(const Record& record, const std::string& k) {
    Record out = record;
    auto [material, index] = get_material_type_and_index(k);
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

// A node key without a material class or number still gets a readable name: the missing part
// is left out ("{WaterFlowmeter}" for WaterAdditionalFlowmeter, "{Silo} 3" for a key Silo3), so
// no empty or half placeholder ever reaches a page.
static std::string _material_kind(const Record& record, const char* kind) {
    std::string m = text_field(record, "_material_type");
    return "{" + (m.empty() && *kind == '\0' ? std::string("Silo") : m + kind) + "}";
}

static std::string _numbered(const std::string& braced, const Record& record) {
    auto it = record.find("_index");
    if (it == record.end() || !it->is_number_integer()) return braced;
    return fmt::format("{} {}", braced, it->get<long long>());
}

std::optional<std::string> gen_human_name(const std::string& k, const Record& record) {
    const std::string type = text_field(record, "_type");
    if (k == "WaterAdditionalSilo") return "{Additional_water}";
    if (type == "Silo" || type == "FlowSilo") return _numbered(_material_kind(record, ""), record);
    if (type == "Bin" || type == "SBMBin") return _numbered(_material_kind(record, "Bin"), record);
    if (type == "Scale") return _numbered(_material_kind(record, "Scale"), record);
    if (type == "Flowmeter") return _numbered(_material_kind(record, "Flowmeter"), record);
    if (type == "Mixer" || type == "LiftedMixer") return "{Mixer}";
    if (type == "Lift") return "{Lift}";
    if (type == "Conveyer") {
        if (!text_field(record, "scale").empty()) return _numbered("{WeighingConveyer}", record);
        if (k == "ConcreteConveyer") return "{ConcreteConveyer}";
        if (text_field(record, "sink") == "Mixer1") return "{InclinedConveyer}";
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
        if (text_field(record, "_human_name").empty()) named["_human_name"] = gen_human_name(k, record).value_or(k);
        map.emplace_back(k, std::move(named));
    }
    return out;
}

NodeMap instances_from_dicts(const Record& records, const NodeFactory& factory) {
    NodeMap objects;
    objects.reserve(records.size());
    for (const auto& [k, record] : records.items()) {
        auto type = record.find("_type");
        if (type == record.end() || !type->is_string()) throw StructureError("node " + k + " has no _type");
        auto make = factory.find(type->get<std::string>());
        if (make == factory.end())
            throw StructureError("node " + k + " has the unknown type " + type->get<std::string>());
        std::unique_ptr<Node> node = make->second(k);
        node->from_dict(record);
        objects.emplace_back(k, std::move(node));
    }
    return objects;
}

namespace {

// The nodes of a structure in its order, each with the record that gets the back-references.
using SourceTargets = std::vector<std::pair<std::string_view, Record*>>;

void link_sources(const SourceTargets& nodes, const std::unordered_map<std::string_view, Record*>& index,
                  const char* field) {
    for (const auto& [k, record] : nodes) {
        auto target = record->find(field);
        if (target == record->end() || !target->is_string() || target->get_ref<const std::string&>().empty())
            continue;
        auto found = index.find(target->get_ref<const std::string&>());
        if (found == index.end()) continue;
        Record& d = *found->second;
        if (!d.contains("_sources")) d["_sources"] = Record::array();
        d["_sources"].push_back(std::string(k));
    }
}

void link_all_sources(const SourceTargets& nodes) {
    std::unordered_map<std::string_view, Record*> index;
    index.reserve(nodes.size());
    for (const auto& [k, record] : nodes) index.emplace(k, record);
    // Sinks first, then scales: a scale lists what flows into it before what it weighs.
    link_sources(nodes, index, "sink");
    link_sources(nodes, index, "scale");
}

}  // namespace

NodeMap add_sources(const NodeMap& objects) {
    NodeMap copy;
    copy.reserve(objects.size());
    for (const auto& [k, node] : objects) copy.emplace_back(k, node->clone());
    SourceTargets nodes;
    nodes.reserve(copy.size());
    for (auto& [k, node] : copy) nodes.emplace_back(k, &node->d);
    link_all_sources(nodes);
    return copy;
}

Record add_sources_to_records(const Record& records) {
    Record copy = records;
    SourceTargets nodes;
    nodes.reserve(copy.size());
    for (auto& [k, record] : copy.get_ref<Record::object_t&>())
        if (record.is_object()) nodes.emplace_back(k, &record);
    link_all_sources(nodes);
    return copy;
}

NodeMap read_structure_from_hjson(const std::filesystem::path& fn, const NodeFactory& factory) {
    return add_sources(instances_from_dicts(structure_from_structure_hjson_pre(fn), factory));
}

static bool _is_signal_name(const Record& v) {
    return v.is_string() && v.get_ref<const std::string&>().rfind("VARUV_", 0) == 0;
}

Record find_signal_symbolic_names(const Record& records) {
    std::vector<std::pair<std::string, std::string>> found;
    std::unordered_map<std::string, std::size_t> index;
    auto add = [&](const std::string& signal, const std::string& entry) {
        auto [it, fresh] = index.emplace(signal, found.size());
        if (fresh)
            found.emplace_back(signal, entry);
        else
            found[it->second].second += " " + entry;
    };
    for (const auto& [k, record] : records.items()) {
        if (!record.is_object()) continue;
        for (const auto& [field, value] : record.items()) {
            if (field.rfind("sig", 0) == 0 && _is_signal_name(value)) {
                add(value.get<std::string>(), k + "." + field);
            } else if (field.rfind("sigs", 0) == 0 && value.is_array()) {
                bool all_names = true;
                for (const Record& e : value) all_names = all_names && _is_signal_name(e);
                if (!all_names) continue;
                for (std::size_t i = 0; i < value.size(); ++i)
                    add(value[i].get<std::string>(), k + "." + field + "." + std::to_string(i));
            }
        }
    }
    // Keys are unique already: appending skips the ordered map's linear search per key.
    Record out = Record::object();
    Record::object_t& map = out.get_ref<Record::object_t&>();
    map.reserve(found.size());
    for (auto& [signal, entries] : found) map.emplace_back(signal, std::move(entries));
    return out;
}

}  // namespace plantlib
