#include "plantlib/structure.h"

#include "plantlib/hjson.h"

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

static void _link_sources(NodeMap& objects, const std::unordered_map<std::string_view, std::size_t>& index,
                          const char* field) {
    for (const auto& [k, node] : objects) {
        auto target = node->d.find(field);
        if (target == node->d.end() || !target->is_string() || target->get_ref<const std::string&>().empty())
            continue;
        auto found = index.find(target->get_ref<const std::string&>());
        if (found == index.end()) continue;
        Record& d = objects[found->second].second->d;
        if (!d.contains("_sources")) d["_sources"] = Record::array();
        d["_sources"].push_back(k);
    }
}

NodeMap add_sources(const NodeMap& objects) {
    NodeMap copy;
    copy.reserve(objects.size());
    std::unordered_map<std::string_view, std::size_t> index;
    for (const auto& [k, node] : objects) copy.emplace_back(k, node->clone());
    for (std::size_t i = 0; i < copy.size(); ++i) index.emplace(copy[i].first, i);
    // Sinks first, then scales: a scale lists what flows into it before what it weighs.
    _link_sources(copy, index, "sink");
    _link_sources(copy, index, "scale");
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
