#include "plantlib/plant/snapshot_diff.h"

#include "plantlib/plant/parameters_ini.h"
#include "plantlib/plant/snapshot.h"
#include "plantlib/text/ascii.h"
#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"
#include "plantlib/text/map_builder.h"
#include "plantlib/text/record_index.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace plantlib {

// A snapshot's rows as a map of node maps. A node's rows may lie anywhere in the file (a
// spreadsheet sorted by parameter): they are gathered by node first, and each node's map is
// built whole before it goes into the map of nodes, so nothing refers into a map that grows.
static Record _snapshot_values(const std::string& fn) {
    const SnapshotFile file = read_snapshot(fn);
    if (!file.bad.empty()) throw SnapshotError(bad_row_text(file.bad.front()));
    std::vector<std::vector<const SnapshotRow*>> rows_of;  // by node, in the order nodes first appear
    std::unordered_map<std::string_view, std::size_t> node_at;
    for (const SnapshotRow& row : file.rows) {
        auto [it, fresh] = node_at.emplace(row.node, rows_of.size());
        if (fresh) rows_of.emplace_back();
        rows_of[it->second].push_back(&row);
    }
    Record values = Record::object();
    MapBuilder nodes(values);
    for (const std::vector<const SnapshotRow*>& rows : rows_of) {
        Record node = Record::object();
        MapBuilder parameters(node);
        for (const SnapshotRow* row : rows) parameters.set(row->parameter, snapshot_value(row->value));
        nodes.set(rows.front()->node, std::move(node));
    }
    return values;
}

Record read_parameter_values(const std::string& fn) {
    std::error_code ec;
    if (fs::is_directory(fn, ec)) throw SnapshotError(fn + " is a folder");
    if (!fs::is_regular_file(fn, ec)) throw SnapshotError("cannot read " + fn);
    const std::string ext = ascii_lower(fs::path(fn).extension().string());
    Record values;
    if (ext == ".ini" || ext == ".ini_") {
        values = parameters_from_ini_f(fn);
    } else if (ext == ".hjson") {
        values = read_hjson_file(fn);
    } else if (ext == ".csv" || ext == ".txt") {
        values = _snapshot_values(fn);
    } else if (ext == ".json") {
        Record doc = read_json_file(fn);
        values = doc.is_array() ? _snapshot_values(fn) : std::move(doc);
    } else {
        throw SnapshotError(fn + ": not a parameter file by its name (.ini, .hjson, .csv or .json)");
    }
    require_node_maps(values, fn);
    return values;
}

static Record _item(const std::string& k, const std::string& kk, const char* name, const Record& v) {
    Record item = Record::object();
    item["node"] = k;
    item["parameter"] = kk;
    item[name] = v;
    return item;
}

Record diff_parameter_values(const Record& a, const Record& b) {
    Record added = Record::array(), removed = Record::array(), changed = Record::array();
    const RecordIndex a_nodes(a), b_nodes(b);
    for (auto node = a.begin(); node != a.end(); ++node) {
        const Record* other = b_nodes.find(node.key());
        const RecordIndex other_values = other ? RecordIndex(*other) : RecordIndex();
        for (auto p = node.value().begin(); p != node.value().end(); ++p) {
            const Record* v = other_values.find(p.key());
            if (!v) {
                removed.push_back(_item(node.key(), p.key(), "value", p.value()));
            } else if (!same_snapshot_value(p.value(), *v)) {
                Record item = _item(node.key(), p.key(), "old", p.value());
                item["new"] = *v;
                changed.push_back(std::move(item));
            }
        }
    }
    for (auto node = b.begin(); node != b.end(); ++node) {
        const Record* other = a_nodes.find(node.key());
        const RecordIndex other_values = other ? RecordIndex(*other) : RecordIndex();
        for (auto p = node.value().begin(); p != node.value().end(); ++p)
            if (!other_values.contains(p.key())) added.push_back(_item(node.key(), p.key(), "value", p.value()));
    }
    Record diff = Record::object();
    diff["added"] = std::move(added);
    diff["removed"] = std::move(removed);
    diff["changed"] = std::move(changed);
    return diff;
}

static std::string _shown(const Record& v) { return json_text(v, JsonForm::plain); }

std::string diff_table(const Record& diff) {
    std::vector<std::vector<std::string>> lines;
    for (const Record& item : diff.at("removed"))
        lines.push_back({"-", item.at("node").get<std::string>(), item.at("parameter").get<std::string>(),
                         _shown(item.at("value"))});
    for (const Record& item : diff.at("added"))
        lines.push_back({"+", item.at("node").get<std::string>(), item.at("parameter").get<std::string>(),
                         _shown(item.at("value"))});
    for (const Record& item : diff.at("changed"))
        lines.push_back({"~", item.at("node").get<std::string>(), item.at("parameter").get<std::string>(),
                         _shown(item.at("old")) + " -> " + _shown(item.at("new"))});
    std::size_t node_w = 4, parameter_w = 9;
    for (const auto& l : lines) {
        node_w = std::max(node_w, l[1].size());
        parameter_w = std::max(parameter_w, l[2].size());
    }
    auto pad = [](const std::string& s, std::size_t w) { return s + std::string(w - s.size() + 2, ' '); };
    std::string out;
    for (const auto& l : lines) out += l[0] + " " + pad(l[1], node_w) + pad(l[2], parameter_w) + l[3] + "\n";
    return out;
}

}  // namespace plantlib
