#include "plantlib/plant/snapshot.h"

#include "plantlib/plant/captions.h"
#include "plantlib/plant/change_journal.h"
#include "plantlib/plant/inventory.h"
#include "plantlib/plant/limits_file.h"
#include "plantlib/plant/node_sections.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/plant/schema_check.h"
#include "plantlib/plant/structure.h"
#include "plantlib/system/log.h"
#include "plantlib/text/cp1250.h"
#include "plantlib/text/csv.h"
#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"
#include "plantlib/text/number_text.h"
#include "plantlib/text/text_file.h"
#include "plantlib/text/utf8.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace fs = std::filesystem;

namespace plantlib {

namespace {

using NodeIndex = std::unordered_map<std::string_view, const Record*>;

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

static NodeIndex _index(const Record& map) {
    NodeIndex index;
    if (!map.is_object()) return index;
    index.reserve(map.size());
    for (auto it = map.begin(); it != map.end(); ++it) index.emplace(it.key(), &it.value());
    return index;
}

static const Record* _find(const NodeIndex& index, std::string_view k) {
    auto it = index.find(k);
    return it == index.end() ? nullptr : it->second;
}

// ---- loading ----

static bool _is_file(const std::string& fn) {
    std::error_code ec;
    return fs::is_regular_file(fn, ec);
}

static void _require_node_maps(const Record& params, const std::string& fn) {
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
    if (!_is_file(plant.parameters_fn)) throw SnapshotError("cannot read the parameter file " + plant.parameters_fn);
    if (plant.morva) {
        if (files.structure_hjson_fn)
            plant.stru = fill_human_names(
                fill_material_type_and_index(structure_from_structure_hjson_pre(*files.structure_hjson_fn)));
        if (files.schema_hjson_fn) plant.schema = read_hjson_file(*files.schema_hjson_fn);
        if (!plant.schema.is_null() && !plant.schema.is_object())
            throw SnapshotError("the schema " + *files.schema_hjson_fn + " is not a map");
        if (files.captions_json_fn) plant.caps = captions::load_captions_json(*files.captions_json_fn);
        plant.params = read_hjson_file(plant.parameters_fn);
        _require_node_maps(plant.params, plant.parameters_fn);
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

// ---- export ----

// "{Aggregate} 3" with captions.json applied; a word without a caption shows plain.
static std::string _captioned(const std::string& text, const Record& caps) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t open = text.find('{', i);
        std::size_t close = open == std::string::npos ? std::string::npos : text.find('}', open);
        if (close == std::string::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, open - i);
        std::string word = text.substr(open + 1, close - open - 1);
        auto caption = caps.find(word);
        out += caption != caps.end() && caption->is_string() ? caption->get<std::string>() : word;
        i = close + 1;
    }
    return out;
}

static std::string _kelda_node_name(const std::string& k, const SiloToBin& silo_to_bin) {
    try {
        return _get_title_and_sec(k, silo_to_bin).first;
    } catch (const std::invalid_argument&) {
        return k;  // a node the dialogs have no title for goes by its key
    }
}

static Record _row(const std::string& k, const std::string& node_name, const std::string& kk,
                   const std::string& caption, const Record& value, Record unit, Record min, Record max) {
    Record row = Record::object();
    row["node"] = k;
    row["node_name"] = node_name;
    row["parameter"] = kk;
    row["caption"] = caption;
    row["value"] = value;
    row["unit"] = std::move(unit);
    row["min"] = std::move(min);
    row["max"] = std::move(max);
    return row;
}

static Record _field_or_null(const Record& map, const char* name) {
    return map.is_object() ? map.value(name, Record()) : Record();
}

// A bound of the limits file as a number of the parameter's kind; the text as written when it is
// none (a malformed entry, whose values are all refused).
static Record _bound(const Record* lim, const char* name) {
    if (!lim) return nullptr;
    const std::string& text = lim->at(name).get_ref<const std::string&>();
    LimitKind kind = limit_kind(lim->at("min").get<std::string>(), lim->at("max").get<std::string>());
    std::optional<Record> n = limit_number(text, kind);
    return n ? *n : Record(text);
}

Record snapshot_rows(const SnapshotPlant& plant) {
    Record rows = Record::array();
    const NodeIndex stru = _index(plant.stru);
    static const Record NO_NODE = Record::object();
    for (auto node = plant.params.begin(); node != plant.params.end(); ++node) {
        const std::string& k = node.key();
        if (plant.morva) {
            const Record* structure_node = _find(stru, k);
            const Record& type_node = structure_node ? *structure_node : NO_NODE;
            std::string name = structure_node ? text_field(*structure_node, "_human_name") : std::string();
            std::string node_name = _captioned(name.empty() ? k : name, plant.caps);
            for (auto p = node.value().begin(); p != node.value().end(); ++p) {
                const Record& entry =
                    plant.schema.is_object() ? schema_entry(plant.schema, type_node, p.key()) : NO_NODE;
                rows.push_back(_row(k, node_name, p.key(), _captioned("{" + p.key() + "}", plant.caps), p.value(),
                                    _field_or_null(entry, "unit"), _field_or_null(entry, "min"),
                                    _field_or_null(entry, "max")));
            }
            continue;
        }
        std::string node_name = _kelda_node_name(k, plant.silo_to_bin);
        const Record* limits = section_limits(k, plant.limits_by_sec);
        for (auto p = node.value().begin(); p != node.value().end(); ++p) {
            const Record* lim = limit_in(limits, p.key());
            rows.push_back(_row(k, node_name, p.key(), _(p.key()), p.value(), Record(), _bound(lim, "min"),
                                _bound(lim, "max")));
        }
    }
    return rows;
}

// Numbers with a decimal comma, as the spreadsheets of the plant computers read them.
static std::string _decimal_comma(std::string text) {
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

static std::string _csv_value(const Record& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_array()) {
        std::string text;
        for (const Record& item : v) {
            if (!text.empty()) text += ' ';
            text += _csv_value(item);
        }
        return text;
    }
    return _decimal_comma(value_text(v));
}

std::string snapshot_csv(const Record& rows) {
    std::string out = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < SNAPSHOT_FIELDS.size(); ++i) out += (i ? ";" : "") + SNAPSHOT_FIELDS[i];
    out += "\r\n";
    for (const Record& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < SNAPSHOT_FIELDS.size(); ++i) {
            const Record& v = row.at(SNAPSHOT_FIELDS[i]);
            if (i) line += ';';
            line += csv_field(_csv_value(v), ';');
        }
        out += line + "\r\n";
    }
    return out;
}

// ---- reading a snapshot ----

std::string bad_row_text(const BadRow& bad) {
    std::string where = bad.file + ":" + std::to_string(bad.line) + ": ";
    if (!bad.node.empty() || !bad.parameter.empty())
        where += bad.node + " " + bad.parameter + " " + json_text(Record(bad.value), JsonForm::plain) + ": ";
    return where + bad.reason;
}

static std::string _trimmed(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return "";
    std::size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

static std::string _lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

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

static std::string _value_text(const Record& v) {
    if (v.is_string()) return v.get<std::string>();
    return _csv_value(v);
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
                        _value_text(r.at("value"))};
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
    std::size_t first = text.find_first_not_of(" \t\r\n");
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
    for (std::size_t i = 0; i < header.fields.size(); ++i) column.emplace(_lower(_trimmed(header.fields[i])), i);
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
        if (std::all_of(f.begin(), f.end(), [](const std::string& s) { return _trimmed(s).empty(); })) continue;
        auto at = [&](std::size_t i) { return i < f.size() ? _trimmed(f[i]) : std::string(); };
        SnapshotRow row{rec.line, at(node_at), at(parameter_at), at(value_at)};
        if (f.size() < header.fields.size()) {
            file.bad.push_back({fn, rec.line, row.node, row.parameter, row.value,
                                "missing column: " + std::to_string(f.size()) + " fields, the header has " +
                                    std::to_string(header.fields.size())});
            continue;
        }
        bool extra = false;
        for (std::size_t i = header.fields.size(); i < f.size(); ++i) extra = extra || !_trimmed(f[i]).empty();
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

// ---- import ----

// The desktop and the web page take a decimal comma as a point; so does the import.
static std::string _with_points(std::string text) {
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

// A snapshot's text as the parameter files hold the value: empty is null, numbers by their
// form, blanks separate a list.
static Record _stored_form(const std::string& written) {
    std::string text = _trimmed(_with_points(written));
    if (text.empty()) return nullptr;
    auto scalar = [](std::string_view t) -> Record {
        if (t.find('.') == std::string_view::npos && t.find_first_of("eE") == std::string_view::npos)
            if (std::optional<long long> n = parse_whole(t)) return *n;
        if (std::optional<double> x = parse_real(t)) return *x == 0 ? 0.0 : *x;  // -0 as tevo stores it
        return std::string(t);
    };
    if (text.find(' ') == std::string::npos) return scalar(text);
    Record list = Record::array();
    std::size_t start = 0;
    for (;;) {
        std::size_t blank = text.find(' ', start);
        list.push_back(scalar(std::string_view(text).substr(start, blank == std::string::npos ? blank : blank - start)));
        if (blank == std::string::npos) return list;
        start = blank + 1;
    }
}

static bool _same(const Record& a, const Record& b) {
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i])) return false;
        return true;
    }
    return same_value(a, b);
}

static std::string _schema_reason(const SchemaCheck& c) {
    switch (c.outcome) {
    case SchemaOutcome::taken:
        return "";
    case SchemaOutcome::not_converted:
        return "unable to convert to " + c.type + ": " + c.reason;
    case SchemaOutcome::below_min:
        return "below the minimum " + value_text(c.bound);
    case SchemaOutcome::above_max:
        return "above the maximum " + value_text(c.bound);
    }
    return "";
}

ImportPlan plan_import(const SnapshotPlant& plant, const SnapshotFile& file) {
    if (plant.morva && !plant.stru.is_object())
        throw SnapshotError("no structure file in use: values of " + plant.parameters_fn + " cannot be checked");
    if (plant.morva && !plant.schema.is_object())
        throw SnapshotError("no schema file in use: values of " + plant.parameters_fn + " cannot be checked");
    ImportPlan plan;
    plan.bad = file.bad;
    const NodeIndex nodes = _index(plant.params);
    const NodeIndex stru = _index(plant.stru);
    for (const SnapshotRow& row : file.rows) {
        auto refuse = [&](const std::string& reason) {
            plan.bad.push_back({file.fn, row.line, row.node, row.parameter, row.value, reason});
        };
        const Record* node = _find(nodes, row.node);
        if (!node) {
            refuse("unknown node: " + plant.parameters_fn + " holds no " + row.node);
            continue;
        }
        auto stored = node->find(row.parameter);
        if (stored == node->end()) {
            refuse("unknown parameter: " + row.node + " in " + plant.parameters_fn + " has no " + row.parameter);
            continue;
        }
        // A row that keeps the stored value is no change and needs no check: a value stored as
        // 150.0 where the limits are whole goes out and comes back unchanged.
        if (_same(*stored, _stored_form(row.value))) continue;
        std::string text = _with_points(row.value);
        Record value;
        if (plant.morva) {
            const Record* structure_node = _find(stru, row.node);
            if (!structure_node) {
                refuse("node " + row.node + " is not in the structure");
                continue;
            }
            SchemaCheck c = check_schema_value(schema_entry(plant.schema, *structure_node, row.parameter),
                                               row.parameter, text);
            if (c.outcome != SchemaOutcome::taken) {
                refuse(_schema_reason(c));
                continue;
            }
            value = std::move(c.value);
        } else {
            const Record* lim = limit_in(section_limits(row.node, plant.limits_by_sec), row.parameter);
            LimitCheck c = check_limit_value(text, lim);
            if (c.outcome != LimitOutcome::taken) {
                refuse(limit_refusal_reason(c, text, lim));
                continue;
            }
            if (!lim && !same_value(*stored, c.value))
                spdlog::warn("{}: {}: not in tevo.cfg, skipping range check", row.node, row.parameter);
            value = std::move(c.value);
        }
        if (!same_value(*stored, value)) plan.changes.push_back({row.node, row.parameter, *stored, std::move(value)});
    }
    std::stable_sort(plan.bad.begin(), plan.bad.end(),
                     [](const BadRow& a, const BadRow& b) { return a.line < b.line; });
    return plan;
}

// Every change an import wrote, with the mode "import", after the file is in place.
static void _journal_import(const std::vector<ImportChange>& changes) {
    double t = journal_now();
    std::string station = host_name();
    std::vector<Record> records;
    records.reserve(changes.size());
    for (const ImportChange& c : changes)
        records.push_back(change_record(t, "import", station, c.node, c.parameter, c.old_value, c.new_value));
    // The control system never reads the journal: the import stands without it.
    try {
        const fs::path fn{std::string(CHANGE_JOURNAL_FN)};
        fs::create_directories(fn.parent_path());  // as tevo's log makes it, beside the journal
        append_changes(fn, records);
    } catch (...) {
        log_current_exception(spdlog::level::err, "cannot write the change journal, the import stands");
    }
}

void apply_import(const SnapshotPlant& plant, const ImportPlan& plan) {
    if (!plan.bad.empty()) throw SnapshotError("an import with bad rows writes nothing");
    if (plan.changes.empty()) return;
    const std::string& fn = plant.parameters_fn;
    Record params = plant.morva ? read_hjson_file(fn) : parameters_from_ini_f(fn, plant.silo_to_bin);
    _require_node_maps(params, fn);
    for (const ImportChange& c : plan.changes) {
        auto node = params.find(c.node);
        if (node == params.end() || !node->contains(c.parameter))
            throw SnapshotError(fn + " no longer holds " + c.node + " " + c.parameter + "; nothing written");
        (*node)[c.parameter] = c.new_value;
    }
    if (plant.morva) {
        spdlog::info("saving changes to {}", fn);
        write_hjson_file(fn, params);
    } else {
        _save_data(params, fn, plant.silo_to_bin);
    }
    for (const ImportChange& c : plan.changes)
        spdlog::info("changed {}.{} from {} to {}", c.node, c.parameter, json_text(c.old_value, JsonForm::plain),
                     json_text(c.new_value, JsonForm::plain));
    _journal_import(plan.changes);
}


// ---- comparing ----

static std::string _extension(const std::string& fn) {
    return _lower(fs::path(fn).extension().string());
}

static Record _snapshot_values(const std::string& fn) {
    SnapshotFile file = read_snapshot(fn);
    if (!file.bad.empty()) throw SnapshotError(bad_row_text(file.bad.front()));
    Record values = Record::object();
    std::unordered_map<std::string, Record*> nodes;
    for (const SnapshotRow& row : file.rows) {
        auto [it, fresh] = nodes.emplace(row.node, nullptr);
        if (fresh) {
            values[row.node] = Record::object();
            it->second = &values[row.node];
        }
        (*it->second)[row.parameter] = _stored_form(row.value);
    }
    return values;
}

Record read_parameter_values(const std::string& fn) {
    if (fs::is_directory(fn)) throw SnapshotError(fn + " is a folder");
    if (!_is_file(fn)) throw SnapshotError("cannot read " + fn);
    std::string ext = _extension(fn);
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
    _require_node_maps(values, fn);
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
    const NodeIndex a_nodes = _index(a), b_nodes = _index(b);
    for (auto node = a.begin(); node != a.end(); ++node) {
        const Record* other = _find(b_nodes, node.key());
        const NodeIndex other_values = other ? _index(*other) : NodeIndex();
        for (auto p = node.value().begin(); p != node.value().end(); ++p) {
            const Record* v = _find(other_values, p.key());
            if (!v) {
                removed.push_back(_item(node.key(), p.key(), "value", p.value()));
            } else if (!_same(p.value(), *v)) {
                Record item = _item(node.key(), p.key(), "old", p.value());
                item["new"] = *v;
                changed.push_back(std::move(item));
            }
        }
    }
    for (auto node = b.begin(); node != b.end(); ++node) {
        const Record* other = _find(a_nodes, node.key());
        const NodeIndex other_values = other ? _index(*other) : NodeIndex();
        for (auto p = node.value().begin(); p != node.value().end(); ++p)
            if (!_find(other_values, p.key())) added.push_back(_item(node.key(), p.key(), "value", p.value()));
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
