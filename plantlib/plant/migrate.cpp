#include "plantlib/plant/migrate.h"

#include "plantlib/plant/inventory.h"
#include "plantlib/plant/legacy_structure.h"
#include "plantlib/plant/limits_file.h"
#include "plantlib/plant/node_keys.h"
#include "plantlib/plant/node_sections.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/plant/schema_check.h"
#include "plantlib/plant/signals.h"
#include "plantlib/plant/structure.h"
#include "plantlib/system/safe_replace.h"
#include "plantlib/text/hjson.h"
#include "plantlib/text/ini.h"
#include "plantlib/text/json_text.h"
#include "plantlib/text/map_builder.h"
#include "plantlib/text/number_text.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace plantlib {

namespace {

// A kelda file read and checked as its format: its bytes and its document; nothing when the
// plant has no such file.
struct KeldaFile {
    std::string fn;
    std::optional<NorvConfigParser> ini;
    std::string bytes;
};

// The plant's other programs read these files as code page 1250: a file saved as UTF-8 or
// UTF-16 would be read as other words and numbers, or not at all, so it is refused with the
// line where it shows.
void _refuse_other_encoding(const std::string& fn, const std::string& bytes) {
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
        throw MigrationError(fn + ", line 1: begins with a UTF-16 byte order mark; kelda plant files are code page 1250");
    if (std::size_t nul = bytes.find('\0'); nul != std::string::npos) {
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + nul, '\n'));
        throw MigrationError(fn + ", line " + std::to_string(line) +
                             ": holds a NUL byte (UTF-16 text?); kelda plant files are code page 1250");
    }
    if (std::optional<Utf8Sign> sign = utf8_sign(bytes)) {
        if (sign->byte_order_mark)
            throw MigrationError(fn + ", line " + std::to_string(sign->line) +
                                 ": begins with a UTF-8 byte order mark; kelda plant files are code page 1250");
        throw MigrationError(fn + ", line " + std::to_string(sign->line) + ": " +
                             json_text(sign->text, JsonForm::plain) +
                             " is UTF-8 text; kelda plant files are code page 1250");
    }
}

KeldaFile _read_kelda_file(const fs::path& p, bool required) {
    KeldaFile f{p.generic_string(), std::nullopt, {}};
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (!fs::exists(st)) {
        if (required) throw MigrationError("no " + f.fn + ": a kelda plant is described by it");
        spdlog::warn("{} not found, migrating without it", f.fn);
        return f;
    }
    if (!fs::is_regular_file(st)) throw MigrationError(f.fn + " is not a regular file");
    std::optional<std::string> bytes = read_ini_bytes(p);
    if (!bytes) throw MigrationError("cannot open " + f.fn);
    _refuse_other_encoding(f.fn, *bytes);
    f.ini = NorvConfigParser::from_bytes(*bytes, f.fn);
    f.bytes = std::move(*bytes);
    return f;
}

// parameters.ini's reader names the section and key of a value that is no number; the
// technician who mends the file needs the line as well. Throws for the first value that is
// neither empty nor a number by the reader's rule; returns when it finds none.
void _check_parameter_texts(const KeldaFile& params) {
    if (!params.ini) return;
    for (const std::string& sec : params.ini->sections()) {
        if (sec == "General") continue;
        for (const auto& [key, text] : params.ini->items(sec)) {
            if (text.empty()) continue;
            const bool ok = text.find('.') != std::string::npos ? parse_real(text).has_value()
                                                                 : parse_whole(text).has_value();
            if (ok) continue;
            std::optional<std::size_t> line = params.ini->line_of(sec, key);
            throw MigrationError(params.fn + (line ? ", line " + std::to_string(*line) : std::string()) + ": " + key +
                                 "=" + text + " in [" + sec + "] is not a number");
        }
    }
}

// The captions file: section "Captions", else "Dictionary", the DEFAULT entries showing through.
using CaptionTable = std::unordered_map<std::string, std::string>;
CaptionTable _caption_table(const KeldaFile& f) {
    CaptionTable table;
    if (!f.ini) return table;
    for (const char* name : {"Captions", "Dictionary"})
        if (f.ini->has_section(name)) {
            for (auto& [word, text] : f.ini->items(name)) table.emplace(word, text);
            break;
        }
    return table;
}

const std::string* _caption(const CaptionTable& caps, const std::string& word) {
    auto it = caps.find(word);
    return it == caps.end() ? nullptr : &it->second;
}

// The captions of kelda plants carry the unit in brackets at their end ("Vlhkost [%]"); the
// morva pages show the unit from the schema beside the caption, so the two are split. A
// bracket with more than one word is a hint ("[s, 0 = vypnuto]").
struct SplitCaption {
    std::string text;
    std::string unit;
    std::string hint;
};
SplitCaption _split_caption(const std::string& caption) {
    SplitCaption s{caption, {}, {}};
    std::string t = caption;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (t.empty() || t.back() != ']') return s;
    const std::size_t open = t.rfind('[');
    if (open == std::string::npos || open == 0) return s;
    std::string inside = t.substr(open + 1, t.size() - open - 2);
    std::string before = t.substr(0, open);
    while (!before.empty() && before.back() == ' ') before.pop_back();
    if (before.empty() || inside.empty()) return s;
    s.text = before;
    (inside.find_first_of(" ,") == std::string::npos ? s.unit : s.hint) = inside;
    return s;
}

// The legacy rows that are no parameters of parameters.hjson: the probe and thermometer numbers
// become references to nodes in the structure, the lubrication interval changes its unit.
constexpr const char* LUBRICATION_HOURS = "_lubrication_interval_hours";
constexpr long long SECONDS_PER_HOUR = 3600;

std::optional<std::string> _wiring_field(const std::string& row_name) {
    if (row_name == "_moisture_probe_number") return "moisture_probe";
    if (row_name == "_thermometer_number") return "thermometer";
    return std::nullopt;
}

std::string _morva_name(const std::string& row_name) {
    return row_name == LUBRICATION_HOURS ? "lubrication_interval" : row_name;
}

Record _hours_as_seconds(const Record& v) {
    if (v.is_number_integer()) return v.get<long long>() * SECONDS_PER_HOUR;
    if (v.is_number_float()) return v.get<double>() * SECONDS_PER_HOUR;
    return v;
}

// One limit of tevo.cfg as a schema sees it: its section, the legacy name, its kind and bounds.
struct Limit {
    std::string section;
    std::string legacy;
    const Record* lim = nullptr;
    LimitKind kind = LimitKind::whole;
    double min = 0;
    double max = 0;
    bool nullable = false;
};

bool _same_limit(const Limit& a, const Limit& b) {
    return a.kind == b.kind && a.min == b.min && a.max == b.max && a.nullable == b.nullable;
}

// What one node type's parameter collects on the walk over the structure.
struct TypedParameter {
    std::string type;
    std::string name;    // the morva name
    std::string legacy;  // the first legacy name met, for its caption
    std::vector<Limit> limits;
    bool has_real_value = false;
};

std::string _limits_text(const Record& lim) { return lim.at("_lim_str").get<std::string>(); }

Record _bound(double v, bool real) { return real ? Record(v) : Record(static_cast<long long>(v)); }

// The fixed titles of the kelda plant's quick dialog, shown where the captions give none.
const std::array<std::pair<const char*, const char*>, 3> QUICK_TITLES = {
    {{"moistures", "Vlhkosti"}, {"temperatures", "Teploty"}, {"densities", "Hustoty"}}};

// The words in braces of a human name ("{AggregateBin} 2").
void _braced_words(const std::string& text, std::vector<std::string>& out) {
    for (std::size_t at = 0;;) {
        std::size_t open = text.find('{', at);
        if (open == std::string::npos) return;
        std::size_t close = text.find('}', open);
        if (close == std::string::npos) return;
        out.push_back(text.substr(open + 1, close - open - 1));
        at = close + 1;
    }
}

// A caption for a word the morva pages show, from the kelda captions: the word itself, else the
// kind's caption for a material's bin, scale, flowmeter or screw (the kelda editor shows a bin
// as caption("Bin") within the material's group, as the morva pages do), else the conveyer's
// for the kinds of conveyer.
const std::string* _morva_caption(const CaptionTable& caps, const std::string& word) {
    if (const std::string* c = _caption(caps, word)) return c;
    for (const char* material : {"Aggregate", "Cement", "Admixture", "Water"}) {
        const std::string m = material;
        if (word.size() > m.size() && word.compare(0, m.size(), m) == 0) {
            const std::string kind = word.substr(m.size());
            if (kind == "Bin" || kind == "Scale" || kind == "Flowmeter" || kind == "Screw") return _caption(caps, kind);
        }
    }
    if (word == "WeighingConveyer" || word == "ConcreteConveyer" || word == "InclinedConveyer")
        return _caption(caps, "Conveyer");
    return nullptr;
}

std::string _pretty_flat_json(const Record& map) {
    if (map.empty()) return "{}\n";
    std::string out = "{\n";
    bool first = true;
    for (const auto& [k, v] : map.items()) {
        out += first ? "  " : ",\n  ";
        first = false;
        out += json_text(k, JsonForm::plain) + ": " + json_text(v, JsonForm::plain);
    }
    return out + "\n}\n";
}

Record _rec(std::initializer_list<std::pair<const char*, Record>> fields) {
    Record r = Record::object();
    auto& m = r.get_ref<Record::object_t&>();
    for (const auto& [k, v] : fields) m.emplace_back(k, v);
    return r;
}

// The walk over the structure: every value taken over, and what the later steps need to know
// of the kelda plant's parameters and limits.
struct Walk {
    Record params = Record::object();         // node -> parameter -> value, for parameters.hjson
    Record values_report = Record::array();   // "value" and "wiring"
    Record problems = Record::array();        // "out_of_limits"
    std::unordered_set<std::string> used_legacy;                 // kelda node "\n" legacy name
    std::unordered_set<std::string> used_limits;                 // section "\n" legacy name
    std::unordered_map<std::string, std::string> wiring_limits;  // section "\n" legacy name -> field
    std::unordered_set<std::string> sections_of_nodes;
    std::unordered_map<std::string, std::string> taker_of;  // kelda node -> the type that takes its values
    std::unordered_set<std::string> out_of_limits;          // node "\n" parameter
    std::vector<std::string> typed_order;
    std::unordered_map<std::string, TypedParameter> typed;  // type ":" name
    std::vector<std::string> name_order;
    std::unordered_map<std::string, std::vector<std::string>> types_of_name;
    std::unordered_map<std::string, std::string> legacy_of_name;
};

Walk _walk(const Record& stru, const Record& legacy, const LimitsFile& limits) {
    Walk w;
    std::unordered_map<std::string, const LegacyParamRows*> rows_of;
    for (const auto& [type, rows] : legacy_params_map()) rows_of.emplace(type, &rows);
    std::unordered_map<std::string, const Record*> legacy_of;
    for (const auto& [k, v] : legacy.items()) legacy_of.emplace(k, &v);

    MapBuilder params_builder(w.params);

    for (const auto& [k, record] : stru.items()) {
        const std::string type = text_field(record, "_type");
        std::string params_type = text_field(record, "_params_from_type");
        if (params_type.empty()) params_type = type;
        auto rows = rows_of.find(params_type);
        if (rows == rows_of.end()) continue;
        std::string source = text_field(record, "_params_from_k");
        if (source.empty()) source = k;
        w.taker_of.emplace(source, params_type);
        const std::optional<std::string> section = _k_to_sec(source);
        const Record* section_lims = section ? section_limits(source, limits.limits_by_sec) : nullptr;
        if (section) w.sections_of_nodes.insert(*section);
        auto lp = legacy_of.find(source);
        const Record* node_legacy = lp == legacy_of.end() || !lp->second->is_object() ? nullptr : lp->second;

        Record taken = Record::object();
        for (const auto& [row_name, legacy_name] : *rows->second) {
            const Record* lim = limit_in(section_lims, legacy_name);
            const std::optional<std::string> wiring = _wiring_field(row_name);
            if (lim) w.used_limits.insert(*section + "\n" + legacy_name);
            if (lim && wiring) w.wiring_limits.emplace(*section + "\n" + legacy_name, *wiring);
            if (!wiring) {
                const std::string name = _morva_name(row_name);
                const std::string key = type + ":" + name;
                auto [it, fresh] = w.typed.try_emplace(key, TypedParameter{type, name, legacy_name, {}, false});
                if (fresh) {
                    w.typed_order.push_back(key);
                    auto& types = w.types_of_name[name];
                    if (types.empty()) w.name_order.push_back(name);
                    types.push_back(type);
                    w.legacy_of_name.emplace(name, legacy_name);
                }
                if (lim && !lim->contains("_error")) {
                    Limit l{*section, legacy_name, lim,
                            limit_kind(lim->at("min").get<std::string>(), lim->at("max").get<std::string>())};
                    l.min = *parse_real(lim->at("min").get<std::string>());
                    l.max = *parse_real(lim->at("max").get<std::string>());
                    l.nullable = lim->at("nullable").get<bool>();
                    if (row_name == LUBRICATION_HOURS) {
                        l.min *= SECONDS_PER_HOUR;
                        l.max *= SECONDS_PER_HOUR;
                    }
                    auto& ls = it->second.limits;
                    if (std::none_of(ls.begin(), ls.end(), [&](const Limit& o) { return o.section == l.section; }))
                        ls.push_back(l);
                }
            }
            if (!node_legacy) continue;
            auto v = node_legacy->find(legacy_name);
            if (v == node_legacy->end()) continue;
            w.used_legacy.insert(source + "\n" + legacy_name);

            const LimitCheck check = check_limit_value(value_text(*v), lim);
            if (wiring) {
                Record ref = record.contains(*wiring) ? record.at(*wiring) : Record();
                w.values_report.push_back(_rec({{"kind", "wiring"}, {"node", k}, {"parameter", *wiring}, {"value", ref},
                                              {"kelda_node", source}, {"kelda_parameter", legacy_name},
                                              {"kelda_value", *v}}));
            } else {
                const std::string name = _morva_name(row_name);
                Record morva_value = row_name == LUBRICATION_HOURS ? _hours_as_seconds(*v) : *v;
                if (morva_value.is_number_float()) w.typed.at(type + ":" + name).has_real_value = true;
                Record line = _rec({{"kind", "value"}, {"node", k}, {"parameter", name}, {"value", morva_value},
                                    {"kelda_node", source}, {"kelda_parameter", legacy_name}});
                if (row_name == LUBRICATION_HOURS) line["kelda_value"] = *v;
                w.values_report.push_back(std::move(line));
                taken[name] = morva_value;
            }
            if (check.outcome != LimitOutcome::taken && lim) {
                w.out_of_limits.insert(k + "\n" + (wiring ? *wiring : _morva_name(row_name)));
                w.problems.push_back(_rec({{"kind", "out_of_limits"}, {"node", k},
                                         {"parameter", wiring ? *wiring : _morva_name(row_name)}, {"value", *v},
                                         {"kelda_node", source}, {"kelda_parameter", legacy_name},
                                         {"limits", _limits_text(*lim)},
                                         {"reason", limit_refusal_reason(check, value_text(*v), lim)}}));
            }
        }
        if (!taken.empty()) params_builder.set(k, std::move(taken));
    }

    return w;
}

// The schema: per node type and parameter the limits of every section its nodes belong to, one
// bare entry where every type has the same. Appends "limits_differ" records.
Record _schema(const Walk& w, const CaptionTable& caps, Record& limits_differ) {
    // The schema: per node type and parameter the limits of every section its nodes belong to.
    std::unordered_map<std::string, Record> entry_of;  // type ":" name -> entry (null: none)
    for (const std::string& key : w.typed_order) {
        const TypedParameter& t = w.typed.at(key);
        Record entry = Record::object();
        const SplitCaption cap = _caption(caps, t.legacy) ? _split_caption(*_caption(caps, t.legacy)) : SplitCaption{};
        std::string unit = t.name == "lubrication_interval" ? std::string("s") : cap.unit;
        if (t.limits.empty()) {
            // No limits: the kelda editor takes a real where the text holds a point, so a real value
            // keeps being one; the morva default is a whole number.
            if (!t.has_real_value) {
                entry_of.emplace(key, Record());
                continue;
            }
            entry["type"] = "float";
        } else {
            const bool real = std::any_of(t.limits.begin(), t.limits.end(),
                                          [](const Limit& l) { return l.kind == LimitKind::real; });
            double lo = t.limits[0].min, hi = t.limits[0].max, widest_lo = lo, widest_hi = hi;
            bool nullable = true;
            for (const Limit& l : t.limits) {
                lo = std::max(lo, l.min);
                hi = std::min(hi, l.max);
                widest_lo = std::min(widest_lo, l.min);
                widest_hi = std::max(widest_hi, l.max);
                nullable = nullable && l.nullable;
            }
            const bool common = lo <= hi;
            entry["type"] = real ? "float" : "int";
            entry["min"] = _bound(common ? lo : widest_lo, real);
            entry["max"] = _bound(common ? hi : widest_hi, real);
            if (!unit.empty()) entry["unit"] = unit;
            if (!cap.hint.empty()) entry["hint"] = cap.hint;
            entry["nullable"] = nullable;
            const bool differ = std::any_of(t.limits.begin(), t.limits.end(),
                                            [&](const Limit& l) { return !_same_limit(l, t.limits[0]); });
            if (differ) {
                Record each = Record::array();
                for (const Limit& l : t.limits)
                    each.push_back(_rec({{"section", l.section}, {"kelda_parameter", l.legacy},
                                         {"limits", _limits_text(*l.lim)}}));
                Record shown = _rec({{"type", entry["type"]}, {"min", entry["min"]}, {"max", entry["max"]},
                                     {"nullable", nullable}});
                limits_differ.push_back(_rec({{"kind", "limits_differ"}, {"schema_key", key}, {"schema", shown},
                                              {"chosen", common ? "common" : "widest"}, {"limits", each}}));
            }
            entry_of.emplace(key, std::move(entry));
            continue;
        }
        if (!unit.empty()) entry["unit"] = unit;
        if (!cap.hint.empty()) entry["hint"] = cap.hint;
        entry_of.emplace(key, std::move(entry));
    }
    Record schema = Record::object();
    MapBuilder schema_builder(schema);
    for (const std::string& name : w.name_order) {
        const std::vector<std::string>& types = w.types_of_name.at(name);
        const Record& first = entry_of.at(types[0] + ":" + name);
        const bool one = !first.is_null() && std::all_of(types.begin(), types.end(), [&](const std::string& t) {
            return entry_of.at(t + ":" + name) == first;
        });
        if (one) {
            schema_builder.set(name, first);
            continue;
        }
        for (const std::string& t : types)
            if (const Record& e = entry_of.at(t + ":" + name); !e.is_null()) schema_builder.set(t + ":" + name, e);
    }
    std::unordered_set<std::string> schema_keys_written;
    for (const auto& [key, entry] : schema.items()) schema_keys_written.insert(key);
    // Rename the differing limits' keys to the key that was written.
    for (Record& d : limits_differ) {
        const std::string key = d.at("schema_key").get<std::string>();
        const std::string name = key.substr(key.find(':') + 1);
        if (!schema_keys_written.count(key)) d["schema_key"] = name;
    }

    return schema;
}

// Values within their kelda limits that the schema's range refuses.
Record _beyond_schema(const Record& stru, const Walk& w, const Record& schema) {
    Record out_of_schema = Record::array();
    std::unordered_set<std::string> schema_keys_written;
    for (const auto& [key, entry] : schema.items()) schema_keys_written.insert(key);
    std::unordered_map<std::string, const Record*> record_of;
    for (const auto& [k, record] : stru.items()) record_of.emplace(k, &record);

    for (const auto& [k, node] : w.params.items()) {
        const Record& record = *record_of.at(k);
        for (const auto& [name, v] : node.items()) {
            if (w.out_of_limits.count(k + "\n" + name)) continue;
            const Record& entry = schema_entry(schema, record, name);
            std::optional<std::string> text;
            if (!v.is_null()) text = value_text(v);
            const SchemaCheck c = check_schema_value(entry, name, text);
            if (c.outcome == SchemaOutcome::taken) continue;
            const std::string written = schema_keys_written.count(text_field(record, "_type") + ":" + name)
                                            ? text_field(record, "_type") + ":" + name
                                            : name;
            out_of_schema.push_back(_rec({{"kind", "out_of_schema"}, {"node", k}, {"parameter", name}, {"value", v},
                                          {"schema_key", written}, {"min", entry.value("min", Record())},
                                          {"max", entry.value("max", Record())}}));
        }
    }

    return out_of_schema;
}

// Legacy values no morva parameter takes.
Record _without_morva_name(const Record& legacy, const Walk& w) {
    Record unmapped = Record::array();
    for (const auto& [k, node] : legacy.items()) {
        if (!node.is_object()) continue;
        for (const auto& [name, v] : node.items()) {
            if (w.used_legacy.count(k + "\n" + name)) continue;
            auto taker = w.taker_of.find(k);
            std::string reason = taker == w.taker_of.end()
                                     ? "no node of the structure takes the values of " + k
                                     : "a " + taker->second + " has no morva parameter for " + name;
            unmapped.push_back(_rec({{"kind", "no_morva_name"}, {"kelda_node", k}, {"kelda_parameter", name},
                                     {"value", v}, {"reason", reason}}));
        }
    }

    return unmapped;
}

// Limits the schema cannot carry.
Record _limits_not_expressed(const LimitsFile& limits, const Walk& w) {
    Record not_expressed = Record::array();
    for (const MalformedLimit& m : limits.malformed)
        not_expressed.push_back(_rec({{"kind", "limit_not_expressed"}, {"section", m.section},
                                      {"kelda_parameter", m.key}, {"limits", m.value},
                                      {"reason", "line " + std::to_string(m.line) + ": " + m.reason}}));
    for (const auto& [sec, entries] : limits.limits_by_sec.items())
        for (const auto& [name, lim] : entries.items()) {
            if (lim.contains("_error")) continue;
            const std::string key = sec + "\n" + name;
            std::string reason;
            if (auto wired = w.wiring_limits.find(key); wired != w.wiring_limits.end())
                reason = "the number became the reference " + wired->second + " in the structure, no parameter";
            else if (w.used_limits.count(key))
                continue;
            else if (w.sections_of_nodes.count(sec))
                reason = "no morva parameter takes " + name;
            else
                reason = "no node of the plant belongs to " + sec;
            not_expressed.push_back(_rec({{"kind", "limit_not_expressed"}, {"section", sec}, {"kelda_parameter", name},
                                          {"limits", _limits_text(lim)}, {"reason", reason}}));
        }

    return not_expressed;
}

// captions.json: every word the morva pages show for this plant, in the plant's captions.
// Appends a "no_caption" record for each word the captions cannot give.
Record _captions_json(const Record& stru, const Walk& w, const CaptionTable& caps, Record& no_caption) {
    std::unordered_set<std::string> params_nodes;
    for (const auto& [k, node] : w.params.items()) params_nodes.insert(k);
    std::vector<std::string> words;
    for (const auto& [word, fixed] : QUICK_TITLES) words.push_back(word);
    const Record annotated = fill_human_names(fill_material_type_and_index(stru));
    for (const auto& [k, record] : annotated.items()) {
        if (!params_nodes.count(k)) continue;
        words.push_back(get_material_type(k).value_or("Other"));
        _braced_words(text_field(record, "_human_name"), words);
    }
    for (const std::string& name : w.name_order) words.push_back(name);
    Record captions = Record::object();
    MapBuilder captions_builder(captions);
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> param_names;
    for (const auto& [k, node] : w.params.items())
        for (const auto& [name, v] : node.items()) param_names.insert(name);
    for (const std::string& word : words) {
        if (!seen.insert(word).second) continue;
        auto legacy_name = w.legacy_of_name.find(word);
        if (legacy_name != w.legacy_of_name.end()) {
            if (!param_names.count(word)) continue;
            if (const std::string* c = _caption(caps, word)) captions_builder.set(word, *c);
            else if (const std::string* lc = _caption(caps, legacy_name->second)) captions_builder.set(word, _split_caption(*lc).text);
            else no_caption.push_back(_rec({{"kind", "no_caption"}, {"word", word}}));
            continue;
        }
        const std::string* c = _morva_caption(caps, word);
        if (c) {
            captions_builder.set(word, *c);
            continue;
        }
        auto quick = std::find_if(QUICK_TITLES.begin(), QUICK_TITLES.end(),
                                  [&](const auto& q) { return word == q.first; });
        if (quick != QUICK_TITLES.end()) captions_builder.set(word, quick->second);
        else no_caption.push_back(_rec({{"kind", "no_caption"}, {"word", word}}));
    }

    return captions;
}

}  // namespace

Migration plan_migration(const fs::path& kelda_root) {
    const fs::path set = kelda_root / "set";
    const KeldaFile base = _read_kelda_file(set / "base.ini", true);
    const KeldaFile params_ini = _read_kelda_file(set / "parameters.ini", false);
    const KeldaFile settings = _read_kelda_file(set / "settings.ini", false);
    const KeldaFile placements = _read_kelda_file(kelda_root / "comm/placemnt.ini", false);
    const KeldaFile cfg = _read_kelda_file(kelda_root / "tevo/data/tevo.cfg", false);
    std::optional<KeldaFile> captions_file;
    for (const char* name : {"lingual/data/tevo.ini", "lingual/data/cs/tevo.cs", "lingual/data/sk/tevo.sk"}) {
        std::error_code ec;
        if (fs::exists(kelda_root / name, ec)) {
            captions_file = _read_kelda_file(kelda_root / name, true);
            break;
        }
    }
    if (!captions_file) {
        spdlog::warn("{} not found, migrating without captions", (kelda_root / "lingual/data/tevo.ini").generic_string());
        captions_file = KeldaFile{};
    }
    const SiloToBin silo_to_bin = load_silo_to_bin_mapping(*base.ini);
    Record legacy = Record::object();
    if (params_ini.ini) {
        try {
            legacy = parameters_from_ini_f(params_ini.fn, silo_to_bin);
        } catch (const ParametersError&) {
            _check_parameter_texts(params_ini);  // the same failure with its line, where it has one
            throw;
        }
    }
    const Record stru = structure_from_base_ini_pre(base.fn, params_ini.fn, settings.fn);
    const LimitsFile limits = cfg.ini ? read_limits_file(cfg.fn) : LimitsFile{};
    const CaptionTable caps = _caption_table(*captions_file);

    Walk w = _walk(stru, legacy, limits);
    Record limits_differ = Record::array();
    const Record schema = _schema(w, caps, limits_differ);
    Record no_caption = Record::array();
    const Record captions = _captions_json(stru, w, caps, no_caption);
    Record out_of_schema = _beyond_schema(stru, w, schema);
    Record unmapped = _without_morva_name(legacy, w);
    Record not_expressed = _limits_not_expressed(limits, w);

    Migration m;
    m.files.push_back({"set/structure.hjson", hjson_text(stru) + "\n"});
    m.files.push_back({"set/parameters.hjson", hjson_text(w.params) + "\n"});
    m.files.push_back({"set/schema.hjson", hjson_text(schema) + "\n"});
    if (placements.ini) m.files.push_back({"comm/placemnt.ini", placements.bytes});
    m.files.push_back({"work/captions.json", _pretty_flat_json(captions)});

    for (Record* part : {&w.values_report, &w.problems, &out_of_schema, &unmapped, &limits_differ, &not_expressed,
                         &no_caption})
        for (Record& r : *part) m.report.push_back(std::move(r));
    for (const MigrationFile& f : m.files)
        m.report.push_back(_rec({{"kind", "file"}, {"path", f.path}, {"bytes", f.bytes.size()}}));
    return m;
}

bool morva_root_is_empty(const fs::path& morva_root) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(morva_root, ec);
    if (!fs::exists(st)) return true;
    if (!fs::is_directory(fs::status(morva_root, ec))) return false;
    return fs::directory_iterator(morva_root, ec) == fs::directory_iterator();
}

namespace {

std::optional<std::string> _old_bytes(const fs::path& p) {
    std::error_code ec;
    if (!fs::exists(p, ec)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) throw MigrationError("cannot read " + p.generic_string() + ", which the migration would replace");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void write_migration(const Migration& m, const fs::path& morva_root, bool force) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(morva_root, ec)) && !fs::is_directory(fs::status(morva_root, ec)))
        throw MigrationError(morva_root.generic_string() + " is not a folder");
    if (!force && !morva_root_is_empty(morva_root))
        throw MigrationError(morva_root.generic_string() + " exists and is not empty");

    // Every file the replacement would lose is read first, so that a failure can put it back.
    std::vector<std::optional<std::string>> old;
    for (const MigrationFile& f : m.files) old.push_back(_old_bytes(morva_root / f.path));
    std::vector<fs::path> made_folders;
    std::size_t done = 0;
    try {
        for (const MigrationFile& f : m.files) {
            const fs::path target = morva_root / f.path;
            std::vector<fs::path> missing;
            for (fs::path p = target.parent_path(); !p.empty() && !fs::exists(p); p = p.parent_path())
                missing.push_back(p);
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
                fs::create_directory(*it);
                made_folders.push_back(*it);
            }
            spdlog::debug("writing {}", target.generic_string());
            safe_replace(target, f.bytes);
            ++done;
        }
    } catch (...) {
        for (std::size_t i = done; i-- > 0;) {
            const fs::path target = morva_root / m.files[i].path;
            try {
                if (old[i]) safe_replace(target, *old[i]);
                else fs::remove(target);
            } catch (const std::exception& e) {
                spdlog::error("cannot put back {}: {}", target.generic_string(), e.what());
            }
        }
        for (auto it = made_folders.rbegin(); it != made_folders.rend(); ++it) fs::remove(*it, ec);
        throw;
    }
}

std::string migration_report_table(const Record& report) {
    using Row = std::array<std::string, 5>;
    auto shown = [](const Record& v) { return v.is_string() ? v.get<std::string>() : json_text(v, JsonForm::plain); };
    auto field = [&](const Record& r, const char* name) { return r.contains(name) ? shown(r.at(name)) : std::string(); };
    std::vector<Row> rows = {{"kind", "node", "parameter", "value", "note"}};
    for (const Record& r : report) {
        const std::string kind = r.at("kind").get<std::string>();
        Row row{kind, field(r, "node"), field(r, "parameter"), field(r, "value"), {}};
        if (kind == "value" || kind == "wiring") {
            row[4] = "from " + field(r, "kelda_node") + " " + field(r, "kelda_parameter");
            if (kind == "wiring" || r.contains("kelda_value")) row[4] += " = " + field(r, "kelda_value");
            if (kind == "wiring") row[4] += ", in the structure";
        } else if (kind == "out_of_limits") {
            row[4] = field(r, "reason") + ", kept as it is";
        } else if (kind == "out_of_schema") {
            row[4] = "schema " + field(r, "schema_key") + " (" + field(r, "min") + " - " + field(r, "max") + ")";
        } else if (kind == "no_morva_name") {
            row[1] = field(r, "kelda_node");
            row[2] = field(r, "kelda_parameter");
            row[4] = field(r, "reason");
        } else if (kind == "limits_differ") {
            const Record& s = r.at("schema");
            row[2] = field(r, "schema_key");
            row[3] = "(" + shown(s.at("min")) + " - " + shown(s.at("max")) + ")";
            row[4] = field(r, "chosen") + " of";
            for (const Record& l : r.at("limits")) row[4] += " " + shown(l.at("section")) + " " + shown(l.at("limits"));
        } else if (kind == "limit_not_expressed") {
            row[1] = field(r, "section");
            row[2] = field(r, "kelda_parameter");
            row[3] = field(r, "limits");
            row[4] = field(r, "reason");
        } else if (kind == "no_caption") {
            row[2] = field(r, "word");
        } else if (kind == "file") {
            row[1] = field(r, "path");
            row[3] = field(r, "bytes");
            row[4] = "bytes";
        }
        rows.push_back(std::move(row));
    }
    // Widths in characters, not bytes: captions and units are Czech.
    auto width = [](const std::string& s) {
        return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    std::array<std::size_t, 5> w{};
    for (const Row& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) w[i] = std::max(w[i], width(row[i]));
    std::string out;
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) line += "  ";
            line += row[i];
            if (i + 1 < row.size()) line += std::string(w[i] - width(row[i]), ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

}  // namespace plantlib
