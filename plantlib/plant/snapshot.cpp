#include "plantlib/plant/snapshot.h"

#include "plantlib/plant/captions.h"
#include "plantlib/plant/inventory.h"
#include "plantlib/plant/limits_file.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/plant/structure.h"
#include "plantlib/text/ascii.h"
#include "plantlib/text/cp1250.h"
#include "plantlib/text/csv.h"
#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"
#include "plantlib/text/number_text.h"
#include "plantlib/text/text_file.h"
#include "plantlib/text/utf8.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace fs = std::filesystem;

namespace plantlib {

namespace {

// A pair of a node key and a parameter name, as one key of a hash set.
struct NodeParameter {
    std::string node;
    std::string parameter;
    bool operator==(const NodeParameter&) const = default;
};

struct NodeParameterHash {
    std::size_t operator()(const NodeParameter& p) const {
        return std::hash<std::string>()(p.node) * 31 + std::hash<std::string>()(p.parameter);
    }
};

}  // namespace

// ---- the plant ----

void require_node_maps(const Record& params, const std::string& fn) {
    if (!params.is_object()) throw SnapshotError(fn + " does not hold a map of nodes");
    for (auto it = params.begin(); it != params.end(); ++it)
        if (!it.value().is_object()) throw SnapshotError("node " + it.key() + " of " + fn + " is not a map");
}

SnapshotPlant load_snapshot_plant(const LocatedFiles& files) {
    SnapshotPlant plant;
    plant.files = files;
    plant.morva = files.parameters_hjson_fn.has_value();
    plant.parameters_fn = plant.morva ? *files.parameters_hjson_fn : files.parameters_ini_fn.value_or("");
    // The readers take a parameters.ini they cannot open as empty: a snapshot of nothing, or an
    // import into nothing, would mislead.
    std::error_code ec;
    if (!fs::is_regular_file(plant.parameters_fn, ec))
        throw SnapshotError("cannot read the parameter file " + plant.parameters_fn);
    if (plant.morva) {
        if (files.structure_hjson_fn)
            plant.stru = fill_human_names(
                fill_material_type_and_index(structure_from_structure_hjson_pre(*files.structure_hjson_fn)));
        if (files.schema_hjson_fn) plant.schema = read_hjson_file(*files.schema_hjson_fn);
        if (!plant.schema.is_null() && !plant.schema.is_object())
            throw SnapshotError("the schema " + *files.schema_hjson_fn + " is not a map");
        if (files.captions_json_fn) plant.caps = captions::load_captions_json(*files.captions_json_fn);
        plant.params = read_hjson_file(plant.parameters_fn);
        require_node_maps(plant.params, plant.parameters_fn);
        return plant;
    }
    if (files.captions_fn) captions::init(*files.captions_fn);
    // The silo-to-bin map as tevo's start takes it: from the structure file when discovery chose
    // one, else from base.ini.
    if (files.structure_hjson_fn)
        plant.silo_to_bin = silo_to_bin_from_structure(
            fill_material_type_and_index(structure_from_structure_hjson_pre(*files.structure_hjson_fn)));
    else if (files.base_ini_fn)
        plant.silo_to_bin = load_silo_to_bin_mapping(*files.base_ini_fn);
    plant.params = parameters_from_ini_f(plant.parameters_fn, plant.silo_to_bin);
    plant.limits_by_sec = read_limits_file(files.cfg_fn).limits_by_sec;
    return plant;
}

// ---- values ----

std::string snapshot_text(const Record& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_array()) {
        std::string text;
        for (const Record& item : v) {
            if (!text.empty()) text += ' ';
            text += snapshot_text(item);
        }
        return text;
    }
    // Numbers with a decimal comma, as the spreadsheets of the plant computers read them.
    return decimal_comma(value_text(v));
}

Record snapshot_value(std::string_view written) {
    const std::string points = decimal_point(written);
    const std::string_view text = ascii_trimmed(points);
    if (text.empty()) return nullptr;
    auto scalar = [](std::string_view t) -> Record {
        if (t.find('.') == std::string_view::npos && t.find_first_of("eE") == std::string_view::npos)
            if (std::optional<long long> n = parse_whole(t)) return *n;
        if (std::optional<double> x = parse_real(t)) return *x == 0 ? 0.0 : *x;  // -0 as tevo stores it
        return std::string(t);
    };
    if (text.find(' ') == std::string_view::npos) return scalar(text);
    Record list = Record::array();
    std::size_t start = 0;
    for (;;) {
        std::size_t blank = text.find(' ', start);
        list.push_back(scalar(text.substr(start, blank == std::string_view::npos ? blank : blank - start)));
        if (blank == std::string_view::npos) return list;
        start = blank + 1;
    }
}

bool same_snapshot_value(const Record& a, const Record& b) {
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i])) return false;
        return true;
    }
    return same_value(a, b);
}

// ---- reading a snapshot ----

std::string bad_row_text(const BadRow& bad) {
    std::string where = bad.file + ":" + std::to_string(bad.line) + ": ";
    if (!bad.node.empty() || !bad.parameter.empty())
        where += bad.node + " " + bad.parameter + " " + json_text(Record(bad.value), JsonForm::plain) + ": ";
    return where + bad.reason;
}

static std::string _trimmed(std::string_view s) { return std::string(ascii_trimmed(s)); }

// The file as UTF-8 text. Not UTF-8: Windows-1250, line by line, so each line that is neither
// is a bad row of its own (and reads as empty).
static std::string _decoded(const std::string& bytes, const std::string& fn, std::vector<BadRow>& bad) {
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
        bad.push_back({fn, 1, "", "", "", "UTF-16 text; save the file as CSV in UTF-8 or Windows-1250"});
        return "";
    }
    std::string text;
    bool utf8 = utf8_error_at(bytes) == std::string_view::npos;
    std::size_t line = 1;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        std::size_t stop = end == std::string::npos ? bytes.size() : end + 1;
        std::string_view raw(bytes.data() + start, stop - start);
        if (raw.find('\0') != std::string_view::npos) {
            bad.push_back({fn, line, "", "", "", "holds NUL bytes: neither UTF-8 nor Windows-1250 text"});
            text += "\n";
        } else if (utf8) {
            text += raw;
        } else {
            try {
                text += cp1250_to_utf8(raw);
            } catch (const Cp1250DecodeError&) {
                bad.push_back({fn, line, "", "", "", "neither UTF-8 nor Windows-1250 text"});
                text += "\n";
            }
        }
        ++line;
        start = stop;
    }
    return text;
}

static SnapshotFile _json_snapshot(const std::string& text, const std::string& fn) {
    SnapshotFile file;
    Record records = parse_json(text, fn);
    if (!records.is_array()) throw SnapshotError(fn + " is no snapshot: not a list of records");
    std::unordered_set<NodeParameter, NodeParameterHash> seen;
    std::size_t n = 0;
    for (const Record& r : records) {
        ++n;
        if (!r.is_object() || !r.contains("node") || !r.contains("parameter") || !r.contains("value") ||
            !r.at("node").is_string() || !r.at("parameter").is_string()) {
            file.bad.push_back({fn, n, "", "", "", "record without text node, parameter and a value"});
            continue;
        }
        SnapshotRow row{n, r.at("node").get<std::string>(), r.at("parameter").get<std::string>(),
                        snapshot_text(r.at("value"))};
        if (!seen.insert({row.node, row.parameter}).second) {
            file.bad.push_back({fn, n, row.node, row.parameter, row.value, "duplicated row"});
            continue;
        }
        file.rows.push_back(std::move(row));
    }
    return file;
}

SnapshotFile read_snapshot(const std::string& fn) {
    std::string bytes = read_text_file<SnapshotError>(fn);  // a byte order mark is dropped
    SnapshotFile file;
    file.fn = fn;
    std::string text = _decoded(bytes, fn, file.bad);
    std::size_t first = text.find_first_not_of(ASCII_SPACE);
    if (first != std::string::npos && text[first] == '[') {
        SnapshotFile json = _json_snapshot(text, fn);
        json.fn = fn;
        json.bad.insert(json.bad.begin(), file.bad.begin(), file.bad.end());
        return json;
    }
    char separator = guess_csv_separator(text);
    CsvText csv = parse_csv(text, separator);
    if (csv.records.empty()) {
        if (file.bad.empty()) file.bad.push_back({fn, 1, "", "", "", "no header row"});
        return file;
    }
    const CsvRecord& header = csv.records.front();
    std::unordered_map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < header.fields.size(); ++i)
        column.emplace(ascii_lower(ascii_trimmed(header.fields[i])), i);
    for (const char* needed : {"node", "parameter", "value"})
        if (!column.count(needed)) {
            file.bad.push_back({fn, header.line, "", "", "",
                                std::string("the header row names no column \"") + needed +
                                    "\" (node;node_name;parameter;caption;value;unit;min;max)"});
            return file;
        }
    const std::size_t node_at = column["node"], parameter_at = column["parameter"], value_at = column["value"];
    std::unordered_map<NodeParameter, std::size_t, NodeParameterHash> seen;
    for (std::size_t r = 1; r < csv.records.size(); ++r) {
        const CsvRecord& rec = csv.records[r];
        const std::vector<std::string>& f = rec.fields;
        if (std::all_of(f.begin(), f.end(), [](const std::string& s) { return ascii_trimmed(s).empty(); })) continue;
        auto at = [&](std::size_t i) { return i < f.size() ? _trimmed(f[i]) : std::string(); };
        SnapshotRow row{rec.line, at(node_at), at(parameter_at), at(value_at)};
        if (f.size() < header.fields.size()) {
            file.bad.push_back({fn, rec.line, row.node, row.parameter, row.value,
                                "missing column: " + std::to_string(f.size()) + " fields, the header has " +
                                    std::to_string(header.fields.size())});
            continue;
        }
        bool extra = false;
        for (std::size_t i = header.fields.size(); i < f.size(); ++i) extra = extra || !ascii_trimmed(f[i]).empty();
        if (extra) {
            file.bad.push_back({fn, rec.line, row.node, row.parameter, row.value,
                                "more fields than the header has (" + std::to_string(f.size()) + ")"});
            continue;
        }
        if (row.node.empty() || row.parameter.empty()) {
            file.bad.push_back({fn, rec.line, row.node, row.parameter, row.value, "no node or no parameter"});
            continue;
        }
        auto [it, fresh] = seen.emplace(NodeParameter{row.node, row.parameter}, rec.line);
        if (!fresh) {
            file.bad.push_back({fn, rec.line, row.node, row.parameter, row.value,
                                "duplicated row: line " + std::to_string(it->second) + " sets it already"});
            continue;
        }
        file.rows.push_back(std::move(row));
    }
    if (csv.unclosed_quote_line)
        file.bad.push_back({fn, csv.unclosed_quote_line, "", "", "", "a quoted field that never closes"});
    return file;
}

}  // namespace plantlib
