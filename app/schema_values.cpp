#include "app/schema_values.h"

#include "app/glo.h"
#include "plantlib/plant/node_keys.h"
#include "plantlib/plant/parameter_file.h"
#include "plantlib/plant/placements.h"
#include "plantlib/plant/schema_check.h"
#include "plantlib/system/log.h"
#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"
#include "plantlib/text/number_text.h"
#include "plantlib/text/record_index.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tevo {

namespace {

// A text that does not convert to the parameter's type: a refusal, caught where the value is
// checked and logged with the reason.
struct ConversionError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

using Index = plantlib::RecordIndex;

}  // namespace

// Every save of parameters.hjson (read, change, write), whichever file the plant names.
static std::mutex parameters_hjson_mutex;

static const Record EMPTY_ENTRY = Record::object();

// Bounds on what a client may send: a name or a value past them is no parameter of this plant,
// and would only bloat the file that the control system reads.
static constexpr std::size_t NAME_LIMIT = 128;
static constexpr std::size_t VALUE_LIMIT = 4096;

SchemaPlant glo_schema_plant() {
    SchemaPlant plant;
    plant.stru = glo.stru ? &*glo.stru : nullptr;
    plant.schema = glo.schema ? &*glo.schema : nullptr;
    plant.parameters_hjson_fn = glo.parameters_hjson_fn;
    plant.placement_ini_fn = glo.placement_ini_fn;
    return plant;
}

// Maps are ordered vectors: a lookup per node or parameter goes through an index built once.
static const Record* _find(const Index& index, std::string_view k) { return index.find(k); }

// One lookup needs no index.
static const Record* _find(const Record& map, const std::string& k) {
    auto it = map.find(k);
    return it == map.end() ? nullptr : &*it;
}

static void _require(const SchemaPlant& plant) {
    if (!plant.stru) throw SchemaValuesError("no structure file in use: the plant is described by base.ini");
    if (!plant.schema) throw SchemaValuesError("no schema file loaded");
    if (!plant.stru->is_object()) throw SchemaValuesError("the structure is not a map");
    if (!plant.schema->is_object()) throw SchemaValuesError("the schema is not a map");
}

template <class Map>
static const Record& _node(const Map& stru, const std::string& k) {
    const Record* node = _find(stru, k);
    if (!node) throw SchemaValuesError("node " + k + " is not in the structure");
    return *node;
}

static Record _read_parameters(const std::optional<std::string>& fn) {
    if (!fn) throw SchemaValuesError("no parameters.hjson in use");
    // Without the save's lock: a save replaces the file whole by a rename, so a read finds the
    // last file written whole, and never waits for a save's parsing and disk writes.
    Record params = plantlib::read_hjson_file(*fn);
    if (!params.is_object()) throw SchemaValuesError(*fn + " does not hold a map");
    for (auto it = params.begin(); it != params.end(); ++it)
        if (!it.value().is_object()) throw SchemaValuesError("node " + it.key() + " of " + *fn + " is not a map");
    return params;
}

// Whether the schema describes the parameter for the node's type, qualified or bare. A name
// with a colon is no bare name: "Conveyer:lift_time" must not pass as a parameter of a mixer.
static bool _schema_names(const Record& schema, const Record& node, const std::string& subk) {
    if (subk.find(':') != std::string::npos) return false;
    if (node.is_object() && node.contains("_type") && node.at("_type").is_string() &&
        _find(schema, node.at("_type").get<std::string>() + ":" + subk))
        return true;
    return _find(schema, subk) != nullptr;
}

template <class Map>
static const Record& _entry(const Map& schema, const Record& node, const std::string& subk) {
    const Record* entry =
        plantlib::find_schema_entry([&](const std::string& key) { return _find(schema, key); }, node, subk);
    if (!entry) return EMPTY_ENTRY;
    if (!entry->is_object()) throw SchemaValuesError("schema entry for " + subk + " is not a map");
    return *entry;
}

static Record _field(const Record& map, const std::string& name) {
    return map.is_object() ? map.value(name, Record()) : Record();
}

// Empty as the pages take it: null and the empty text.
static bool _is_empty(const Record& v) { return v.is_null() || (v.is_string() && v.get<std::string>().empty()); }

static std::string _human_name(const Record& node) {
    Record name = _field(node, "_human_name");
    return name.is_string() ? name.get<std::string>() : std::string();
}

// "<name> [<long name>]"; null when the placement has neither.
static Record _material_name(const Index& placements, const std::string& k) {
    const Record* p = _find(placements, k);
    if (!p) return nullptr;
    Record name = _field(*p, "name");
    Record name_long = _field(*p, "name_long");
    if (name.is_null() && name_long.is_null()) return nullptr;
    std::string text = name.is_string() ? name.get<std::string>() : std::string();
    if (name_long.is_string()) text += " [" + name_long.get<std::string>() + "]";
    return text;
}

static Record _shown_value(const Record& v) {
    if (!v.is_array()) return v;
    std::string text;
    for (const Record& item : v) {
        if (!text.empty()) text += ' ';
        text += plantlib::value_text(item);
    }
    return text;
}

static Record _item(const std::string& k, const std::string& subk, const Record& v, const Record& node,
                    const Record& entry, const std::string& material_type, const Record& material_name) {
    Record unit = _field(entry, "unit");
    Record min = _field(entry, "min");
    Record max = _field(entry, "max");
    Record hint = _field(entry, "hint");
    if (_is_empty(hint)) hint = unit;
    std::string cap = "{" + subk + "}";
    Record item = Record::object();
    item["k"] = k;
    item["subk"] = subk;
    item["v"] = _shown_value(v);
    item["_material_type"] = material_type;
    item["unit"] = unit;
    item["min"] = min;
    item["max"] = max;
    item["hint"] = hint;
    item["limit_str"] = min.is_null() || max.is_null()
                            ? Record()
                            : Record("(" + plantlib::value_text(min) + "-" + plantlib::value_text(max) + ")");
    item["nullable"] = _field(entry, "nullable");
    item["title"] = _is_empty(hint) ? cap : cap + " [" + plantlib::value_text(hint) + "]";
    item["tooltip"] = k + "." + subk;
    item["_human_name"] = _human_name(node);
    item["_cap"] = cap;
    item["_material_name"] = material_name.is_null() ? Record("") : material_name;
    return item;
}

static std::string _material_type(const std::string& k) {
    return plantlib::get_material_type(k).value_or("Other");
}

static Record _fill_node(const std::string& k, const Record& values, const Record& node, const Index& schema,
                         const Index& placements) {
    std::string material_type = _material_type(k);
    Record material_name = _material_name(placements, k);
    std::vector<std::pair<std::string, const Record*>> params;
    params.reserve(values.size());
    for (auto it = values.begin(); it != values.end(); ++it) params.emplace_back(it.key(), &it.value());
    std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Record items = Record::array();
    for (const auto& [subk, v] : params)
        items.push_back(_item(k, subk, *v, node, _entry(schema, node, subk), material_type, material_name));
    std::string human_name = _human_name(node);
    Record r = Record::object();
    r["k"] = k;
    r["title"] = human_name.empty() ? k : human_name;
    r["material_type"] = material_type;
    r["material_name"] = material_name;
    r["items"] = std::move(items);
    return r;
}

namespace {

// What both fill-data answers read: the parameters and the placements anew from their files,
// and the structure, schema and placements indexed once for the lookups of every node.
struct FillInputs {
    Record params;
    Record placement_records;
    Index stru;
    Index schema;
    Index placements;
};

}  // namespace

static FillInputs _fill_inputs(const SchemaPlant& plant) {
    _require(plant);
    FillInputs in;
    in.params = _read_parameters(plant.parameters_hjson_fn);
    in.placement_records = plantlib::placements_from_ini_f(plant.placement_ini_fn);
    in.stru = Index(*plant.stru);
    in.schema = Index(*plant.schema);
    in.placements = Index(in.placement_records);
    return in;
}

Record _get_fill_data(const SchemaPlant& plant) {
    const FillInputs in = _fill_inputs(plant);
    std::vector<Record> nodes;
    nodes.reserve(in.params.size());
    for (auto it = in.params.begin(); it != in.params.end(); ++it)
        nodes.push_back(_fill_node(it.key(), it.value(), _node(in.stru, it.key()), in.schema, in.placements));
    std::stable_sort(nodes.begin(), nodes.end(), [](const Record& a, const Record& b) {
        const std::string& ta = a.at("material_type").get_ref<const std::string&>();
        const std::string& tb = b.at("material_type").get_ref<const std::string&>();
        if (ta != tb) return ta < tb;
        return a.at("k").get_ref<const std::string&>() < b.at("k").get_ref<const std::string&>();
    });
    Record out = Record::array();
    for (Record& n : nodes) out.push_back(std::move(n));
    return out;
}

Record _get_fill_data() { return _get_fill_data(glo_schema_plant()); }

namespace {

struct QuickGroup {
    const char* title;
    const char* material_type;
    const char* prefix;
    const char* subk;
};

const QuickGroup QUICK_GROUPS[] = {
    {"{moistures}", "Aggregate", "AggregateSilo", "humidity_theoretical"},
    {"{temperatures}", "Water", "WaterSilo", "temperature"},
    {"{densities}", "Water", "WaterSilo", "density_current"},
};

}  // namespace

static bool _is_silo(const Record& node) {
    Record type = _field(node, "_type");
    return type == "Silo" || type == "FlowSilo";
}

static Record _quick_group(const QuickGroup& g, const Record& params, const Index& stru, const Index& schema,
                           const Index& placements) {
    Record items = Record::array();
    for (auto it = params.begin(); it != params.end(); ++it) {
        const std::string& k = it.key();
        if (k.rfind(g.prefix, 0) != 0) continue;
        const Record& node = _node(stru, k);
        if (!_is_silo(node)) continue;
        std::optional<long long> silo_num = plantlib::get_index(k);
        Record item = Record::object();
        item["k"] = k;
        item["subk"] = g.subk;
        item["v"] = _field(it.value(), g.subk);
        item["silo_num"] = silo_num ? Record(*silo_num) : Record();
        item["material_name"] = _material_name(placements, k);
        item["unit"] = _field(_entry(schema, node, g.subk), "unit");
        items.push_back(std::move(item));
    }
    Record group = Record::object();
    group["title"] = g.title;
    group["material_type"] = g.material_type;
    group["items"] = std::move(items);
    return group;
}

Record _get_fill_data_quick(const SchemaPlant& plant) {
    const FillInputs in = _fill_inputs(plant);
    Record groups = Record::array();
    for (const QuickGroup& g : QUICK_GROUPS)
        groups.push_back(_quick_group(g, in.params, in.stru, in.schema, in.placements));
    return groups;
}

Record _get_fill_data_quick() { return _get_fill_data_quick(glo_schema_plant()); }

// The value as it came, for the log: quoted and escaped, so the record stays one line.
static std::string _quoted(const std::optional<std::string>& v) {
    return v ? plantlib::json_text(Record(*v), plantlib::JsonForm::plain) : std::string("null");
}

// The library's check, its faults as this module's.
static plantlib::SchemaCheck _check(const Record& entry, const std::string& subk, const std::optional<std::string>& v) {
    try {
        return plantlib::check_schema_value(entry, subk, v);
    } catch (const plantlib::SchemaEntryError& e) {
        throw SchemaValuesError(e.what());
    }
}

// A name for the log: at most NAME_LIMIT bytes, cut before a UTF-8 sequence, so a hostile name
// cannot flood the log.
static std::string _log_name(const std::string& name) {
    if (name.size() <= NAME_LIMIT) return name;
    std::size_t cut = NAME_LIMIT;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}... ({} bytes)", name.substr(0, cut), name.size());
}

// The refusal of a name or value no plant holds; nullopt when the sizes are plausible.
static std::optional<CheckedValue> _refuse_oversized(const std::string& k, const std::string& subk,
                                                     const std::optional<std::string>& v) {
    if (k.size() > NAME_LIMIT || subk.size() > NAME_LIMIT) {
        spdlog::warn("{}.{}: name longer than {} bytes refused", _log_name(k), _log_name(subk), NAME_LIMIT);
        return CheckedValue{Record(), true};
    }
    if (v && v->size() > VALUE_LIMIT) {
        spdlog::warn("{}.{}: value of {} bytes refused, the longest is {}", k, subk, v->size(), VALUE_LIMIT);
        return CheckedValue{Record(), true};
    }
    return std::nullopt;
}

CheckedValue _convert_with_validate_one(const SchemaPlant& plant, const std::string& k, const std::string& subk,
                                        const std::optional<std::string>& v) {
    _require(plant);
    if (std::optional<CheckedValue> refused = _refuse_oversized(k, subk, v)) return *refused;
    const Record& node = _node(*plant.stru, k);
    const Record& entry = _entry(*plant.schema, node, subk);
    plantlib::SchemaCheck c = _check(entry, subk, v);
    switch (c.outcome) {
    case plantlib::SchemaOutcome::taken:
        return {std::move(c.value), false};
    case plantlib::SchemaOutcome::not_converted:
        plantlib::log_exception(spdlog::level::err,
                                fmt::format("{}.{}: unable to convert {} to {}", k, subk, _quoted(v), c.type),
                                ConversionError(c.reason));
        break;
    case plantlib::SchemaOutcome::below_min:
        spdlog::warn("{}.{}: min constraint failed - {} < {}", k, subk, plantlib::value_text(c.value),
                     plantlib::value_text(c.bound));
        break;
    case plantlib::SchemaOutcome::above_max:
        spdlog::warn("{}.{}: max constraint failed - {} > {}", k, subk, plantlib::value_text(c.value),
                     plantlib::value_text(c.bound));
        break;
    }
    return {Record(), true};
}

CheckedValue _convert_with_validate_one(const std::string& k, const std::string& subk,
                                        const std::optional<std::string>& v) {
    return _convert_with_validate_one(glo_schema_plant(), k, subk, v);
}

CheckedValue _validate_and_save(const SchemaPlant& plant, const std::string& k, const std::string& subk,
                                const std::optional<std::string>& v, const ValueChangeHook& on_change,
                                const StoredValueCheck& stored_check) {
    CheckedValue checked = _convert_with_validate_one(plant, k, subk, v);
    if (checked.err) return checked;
    if (!plant.parameters_hjson_fn) throw SchemaValuesError("no parameters.hjson in use");
    const std::string& fn = *plant.parameters_hjson_fn;

    // The threads of this process take turns here; other programs (plantctl import, another
    // tevo) through the file's own lock, which the change below holds from its read to its
    // journal record.
    std::lock_guard<std::mutex> lock(parameters_hjson_mutex);
    bool refused = false;
    auto plan = [&](const Record& params) -> std::vector<plantlib::ValueEdit> {
        auto node = params.find(k);
        if (node == params.end()) throw SchemaValuesError("node " + k + " is not in " + fn);
        // A client may add a parameter the node lacks only where the schema expects one.
        if (!node->contains(subk) && !_schema_names(*plant.schema, _node(*plant.stru, k), subk)) {
            spdlog::warn("{}.{}: refused, the node has no such parameter and the schema names none for its type", k,
                         subk);
            refused = true;
            return {};
        }
        Record old_v = _field(*node, subk);
        if (stored_check && !stored_check(old_v)) {
            refused = true;
            return {};
        }
        if (!plantlib::same_value(old_v, checked.value))
            spdlog::info("changed {}.{} from {} to {}", k, subk, plantlib::json_text(old_v, plantlib::JsonForm::plain),
                         v ? *v : std::string("null"));
        return {{k, subk, checked.value}};
    };
    auto journal = [&](const plantlib::ParameterWrite& w) {
        for (const plantlib::ValueChange& c : w.changed)
            if (on_change) on_change(c.old_v, c.new_v);
    };
    try {
        plantlib::change_parameter_file(plantlib::parameter_file(fn), plan, journal);
    } catch (const plantlib::ParameterFileError& e) {
        throw SchemaValuesError(e.what());
    }
    if (refused) return {Record(), true};
    return checked;
}

CheckedValue _validate_and_save(const std::string& k, const std::string& subk, const std::optional<std::string>& v,
                                const ValueChangeHook& on_change, const StoredValueCheck& stored_check) {
    return _validate_and_save(glo_schema_plant(), k, subk, v, on_change, stored_check);
}

std::optional<Record> _convert_shown_value(const SchemaPlant& plant, const std::string& k, const std::string& subk,
                                           const std::string& was) {
    _require(plant);
    if (_refuse_oversized(k, subk, was)) return std::nullopt;
    if (was.empty()) return Record();
    plantlib::SchemaCheck c = _check(_entry(*plant.schema, _node(*plant.stru, k), subk), subk, was);
    if (c.outcome != plantlib::SchemaOutcome::not_converted) return std::move(c.value);
    plantlib::log_exception(spdlog::level::err,
                            fmt::format("{}.{}: unable to convert the shown value {} to {}", k, subk, _quoted(was), c.type),
                            ConversionError(c.reason));
    return std::nullopt;
}

std::optional<Record> _convert_shown_value(const std::string& k, const std::string& subk, const std::string& was) {
    return _convert_shown_value(glo_schema_plant(), k, subk, was);
}

StoredValueCheck changed_meanwhile_check(std::string k, std::string subk, Record shown, std::optional<Record>& current) {
    return [k = std::move(k), subk = std::move(subk), shown = std::move(shown), &current](const Record& stored) {
        if (plantlib::same_value(stored, shown)) return true;
        spdlog::warn("{}.{}: refused, changed meanwhile from {} to {}", k, subk,
                     plantlib::json_text(shown, plantlib::JsonForm::plain),
                     plantlib::json_text(stored, plantlib::JsonForm::plain));
        current = stored;
        return false;
    };
}

Record read_parameters_hjson(const SchemaPlant& plant) { return _read_parameters(plant.parameters_hjson_fn); }

}  // namespace tevo
