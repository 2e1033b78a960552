#include "plantlib/records/exchange_records.h"

#include "plantlib/records/plant_time.h"
#include "plantlib/text/ini.h"
#include "plantlib/text/number_text.h"
#include "plantlib/text/record_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace plantlib {

namespace {

using enum FieldType;

constexpr PrototypeField RECIPE[] = {
    {"ID", whole},
    {"Number", text},
    {"Name", text},
    {"Class", text},
    {"Consistency_Class", text},
    {"Variant", text},
    {"Comment", text},
    {"ACCAWR", real},
    {"K_ratio", real},
    {"Batch_Moisture", real},
    {"Batch_Volume_Limit", real},
    {"Mixing_Duration", real},
    {"Mixer_Opening_Duration", real},
    {"Mixer_SemiOpening_Duration", real},
    {"Mixer_SemiOpening2_Duration", real},
    {"Lift_Pour_Duration", real},
    {"Lift_SemiPour_Duration", real},
    {"Water_Temperature", real},
    {"Warm_Water", whole},
};

constexpr PrototypeField RECIPE_MAT[] = {
    {"ID", whole},     {"Bin", whole},   {"Silo_Major", whole},        {"Silo_Minor", whole}, {"Name", text},
    {"Long_Name", text}, {"Weight", real}, {"Delay", real}, {"Internal_Humidity", real}, {"Dehydrate", real},
};

constexpr PrototypeField ORDER[] = {
    {"ID", whole},
    {"t", real},
    {"Date", text},
    {"Time", text},
    {"Price", real},
    {"Number", text},
    {"Volume", real},
    {"User", text},
    {"Comment", text},
    {"Surname", text},
    {"WaterCorrection_Mode", text},
    {"VehicleIdentificationNumber", text},
    {"ConstructionSite", text},
    {"State", text},
    {"Print", text},
    {"Cancel", text},
    {"Place", text},
    {"ContinuousMode", whole},
};

constexpr PrototypeField BATCH_REQUEST[] = {
    {"ID", whole},
    {"t", real},
    {"Date", text},
    {"Time", text},
    {"Batch_Moisture", real},
    {"ContinuousMode", whole},
    {"Batch_Volume_Limit", real},
    {"Sequence", whole},
    {"Total", whole},
    {"Volume", real},
    {"Water_Correction", real},
    {"Water_Temperature", real},
    {"Water_Temperature_Calculated", real},
    {"Consistency_Target", real},
};

constexpr PrototypeField BATCH_REQUEST_MAT[] = {
    {"ID", whole},   {"Bin", whole},   {"Silo_Major", whole}, {"Silo_Minor", whole}, {"Weight", real},
    {"Delay", real}, {"Humidity", real}, {"Temperature", real}, {"Density", real},
};

constexpr PrototypeField BATCH_EVIDENCE1[] = {
    {"ID", whole}, {"t", real}, {"Date", text}, {"Time", text}, {"Water_Correction", real}, {"ProductionMode", text},
};

constexpr PrototypeField EVIDENCE_MAT[] = {
    {"ID", whole}, {"Bin", whole}, {"Silo_Major", whole}, {"Silo_Minor", whole}, {"Weight", real}, {"Humidity", real},
};

constexpr PrototypeField BATCH_EVIDENCE2[] = {
    {"Total", whole},
    {"Volume", real},
    {"Mixing_Duration", real},
    {"Consistency", real},
    {"Water_AdditionalKg", real},
    {"Water_AdditionalSec", real},
    {"ID", whole},
    {"t", real},
    {"Date", text},
    {"Time", text},
    {"Water_Correction", real},
    {"ProductionMode", text},
};

constexpr PrototypeField CONTINUOUS_EVIDENCE[] = {{"t", real}, {"Volume", real}, {"Truck_Sequence", whole}};

constexpr PrototypeField INTERRUPTION[] = {
    {"ID", whole},        {"batch_count", whole},       {"batches_sent", text},
    {"batches_dosed", text}, {"batches_completed", text},
};

constexpr PrototypeField PRODUCTION_START[] = {{"t", real}, {"batch_count", whole}, {"ContinuousMode", whole}};

// Their order is the order of the prefix list, and so of every record's materials.
constexpr std::array<std::string_view, 5> MATERIAL_WORDS = {"Aggregate", "Addition", "Admixture", "Cement", "Water"};
constexpr int PREFIX_NUMBERS = 100;

}  // namespace

constinit const Prototype recipe_prototype{RECIPE};
constinit const Prototype recipe_prototype_mat{RECIPE_MAT};
constinit const Prototype order_prototype{ORDER};
constinit const Prototype batch_request_prototype{BATCH_REQUEST};
constinit const Prototype batch_request_prototype_mat{BATCH_REQUEST_MAT};
constinit const Prototype batch_evidence1_prototype{BATCH_EVIDENCE1};
constinit const Prototype batch_evidence1_prototype_mat{EVIDENCE_MAT};
constinit const Prototype batch_evidence2_prototype{BATCH_EVIDENCE2};
constinit const Prototype continuous_evidence_prototype{CONTINUOUS_EVIDENCE};
constinit const Prototype continuous_evidence_prototype_mat{EVIDENCE_MAT};
constinit const Prototype interruption_prototype{INTERRUPTION};
constinit const Prototype production_start_prototype{PRODUCTION_START};

std::optional<FieldType> field_type(Prototype prototype, std::string_view field) {
    for (const PrototypeField& f : prototype)
        if (f.name == field) return f.type;
    return std::nullopt;
}

const std::vector<std::string>& generate_material_prefixes() {
    static const std::vector<std::string> prefixes = [] {
        std::vector<std::string> all;
        all.reserve(MATERIAL_WORDS.size() * PREFIX_NUMBERS);
        for (std::string_view word : MATERIAL_WORDS)
            for (int n = 0; n < PREFIX_NUMBERS; ++n) all.push_back(std::string(word) + std::to_string(n));
        return all;
    }();
    return prefixes;
}

const Record& generate_material_prefixes_with_types() {
    static const Record with_types = [] {
        Record all = Record::object();
        auto& map = all.get_ref<Record::object_t&>();
        for (std::string_view word : MATERIAL_WORDS)
            for (int n = 0; n < PREFIX_NUMBERS; ++n)
                map.Container::emplace_back(std::string(word) + std::to_string(n), word);
        return all;
    }();
    return with_types;
}

namespace {

// Prefix -> place in the list: the first listed prefix wins, found without scanning the list.
struct Rank {
    std::unordered_map<std::string_view, std::size_t> place;
    std::size_t longest = 0;  // no "_" further into a key can end a prefix
    auto find(std::string_view prefix) const { return place.find(prefix); }
    auto end() const { return place.end(); }
    std::size_t count(std::string_view prefix) const { return place.count(prefix); }
};

Rank _rank(const std::vector<std::string>& prefixes) {
    Rank rank;
    rank.place.reserve(prefixes.size());
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
        rank.place.emplace(prefixes[i], i);
        rank.longest = std::max(rank.longest, prefixes[i].size());
    }
    return rank;
}

const Rank& _default_rank() {
    static const Rank rank = _rank(generate_material_prefixes());
    return rank;
}

std::string _in(std::string_view where) { return where.empty() ? std::string() : " in " + std::string(where); }

// A key begins with prefix "_" exactly where one of its "_" ends a listed prefix.
std::optional<std::size_t> _prefix_end(std::string_view key, const Rank& rank) {
    std::optional<std::size_t> best_end;
    std::size_t best_rank = 0;
    for (std::size_t us = key.find('_'); us != std::string_view::npos && us <= rank.longest;
         us = key.find('_', us + 1)) {
        auto it = rank.find(key.substr(0, us));
        if (it != rank.end() && (!best_end || it->second < best_rank)) {
            best_end = us;
            best_rank = it->second;
        }
    }
    return best_end;
}

Record& _member(Record::object_t& map, std::size_t i) { return map.begin()[static_cast<std::ptrdiff_t>(i)].second; }

}  // namespace

Record deprefix_dict(const Record& d, const std::vector<std::string>& prefixes, std::string_view where) {
    Rank own;
    const Rank& rank = &prefixes == &generate_material_prefixes() ? _default_rank() : (own = _rank(prefixes));
    Record out = Record::object();
    auto& map = out.get_ref<Record::object_t&>();
    std::unordered_map<std::string, std::size_t> sub_at;  // prefix -> its sub-map's place
    std::unordered_map<std::string_view, std::size_t> top_keys;
    for (const auto& [key, value] : d.items()) {
        std::optional<std::size_t> end = _prefix_end(key, rank);
        if (!end) {
            if (sub_at.count(key))
                throw MaterialEntryError(fmt::format("key {} is also a material prefix{}", key, _in(where)));
            top_keys.emplace(key, map.size());
            map.Container::emplace_back(key, value);
            continue;
        }
        std::string prefix = key.substr(0, *end);
        if (top_keys.count(prefix))
            throw MaterialEntryError(fmt::format("key {} is also a material prefix{}", prefix, _in(where)));
        auto [it, fresh] = sub_at.emplace(prefix, map.size());
        if (fresh) map.Container::emplace_back(prefix, Record::object());
        // Keys are unique, so the rests of one prefix are too.
        _member(map, it->second).get_ref<Record::object_t&>().Container::emplace_back(key.substr(*end + 1), value);
    }
    return out;
}

Record fix_dict_keys(Record d, KeyFixes fixes) {
    for (const auto& [old_key, new_key] : fixes) {
        auto old_it = d.find(old_key);
        if (old_it == d.end() || d.contains(new_key)) continue;
        Record value = std::move(*old_it);
        d.erase(old_it);
        d[std::string(new_key)] = std::move(value);
    }
    return d;
}

namespace {

// The file's own key names the place: Aggregate1_Bin rather than Bin.
Record _retype(Record d, Prototype prototype, std::string_view where, std::string_view key_prefix) {
    for (auto& [key, value] : d.items()) {
        if (!value.is_string()) continue;
        const std::string& text = value.get_ref<const std::string&>();
        if (text.empty()) {
            value = nullptr;
            continue;
        }
        std::optional<FieldType> type = field_type(prototype, key);
        if (!type || *type == FieldType::text) continue;
        if (*type == FieldType::whole) {
            std::optional<long long> n = parse_whole(text);
            if (!n)
                throw FieldValueError(fmt::format("field {}{}{} holds {}, which is not a whole number", key_prefix,
                                                  key, _in(where), shown_text(text)));
            value = *n;
            continue;
        }
        std::optional<double> x = parse_real(decimal_point(text));
        if (!x)
            throw FieldValueError(fmt::format("field {}{}{} holds {}, which is not a number", key_prefix, key,
                                              _in(where), shown_text(text)));
        value = *x;
    }
    return d;
}

}  // namespace

Record retype_dict(Record d, Prototype prototype, std::string_view where) {
    return _retype(std::move(d), prototype, where, {});
}

Record collect_by_keys(const Record& d, const std::vector<std::string>& keys) {
    const RecordIndex members(d);
    Record list = Record::array();
    for (const std::string& key : keys) {
        const Record* map = members.find(key);
        if (!map || !map->is_object()) continue;
        Record entry = *map;
        entry["_k_orig"] = key;
        list.push_back(std::move(entry));
    }
    return list;
}

Record collect_by_keys_(const Record& d) {
    Record list = Record::array();
    for (const auto& [key, value] : d.items()) {
        if (!value.is_object()) continue;
        Record entry = value;
        entry["_k_orig"] = key;
        list.push_back(std::move(entry));
    }
    return list;
}

Record add_material_types(Record materials, const Record& prefixes_with_types) {
    const RecordIndex types(prefixes_with_types);
    for (Record& entry : materials) {
        auto k = entry.find("_k_orig");
        const Record* type = k != entry.end() && k->is_string() ? types.find(k->get_ref<const std::string&>()) : nullptr;
        if (!type) throw MaterialEntryError("material entry " + entry.dump() + " has no known _k_orig prefix");
        entry["_type"] = *type;
    }
    return materials;
}

Record collect_and_retype_materials(Record d, Prototype material_prototype, std::string_view where) {
    Record materials = collect_by_keys(d, generate_material_prefixes());
    Record top = Record::object();
    auto& top_map = top.get_ref<Record::object_t&>();
    const Rank& prefixes = _default_rank();
    for (auto& [key, value] : d.items())
        if (!value.is_object() || !prefixes.count(key)) top_map.Container::emplace_back(key, std::move(value));
    for (Record& entry : materials) {
        std::string prefix = entry["_k_orig"].get<std::string>() + "_";
        entry = _retype(std::move(entry), material_prototype, where, prefix);
    }
    top["materials"] = add_material_types(std::move(materials));
    return top;
}

namespace {

bool _digits(std::string_view s, unsigned& out) {
    if (s.empty()) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

struct WallClock {
    unsigned day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

// "DD.MM.YYYY" and "H:mm" or "H:mm:ss" (the hour of one or two digits).
std::optional<WallClock> _parse_wall_clock(std::string_view date, std::string_view time, bool with_seconds) {
    WallClock w;
    if (date.size() != 10 || date[2] != '.' || date[5] != '.' || !_digits(date.substr(0, 2), w.day) ||
        !_digits(date.substr(3, 2), w.month) || !_digits(date.substr(6, 4), w.year))
        return std::nullopt;
    std::size_t colon = time.find(':');
    if (colon != 1 && colon != 2) return std::nullopt;
    if (!_digits(time.substr(0, colon), w.hour)) return std::nullopt;
    std::string_view rest = time.substr(colon + 1);
    if (with_seconds) {
        if (rest.size() != 5 || rest[2] != ':' || !_digits(rest.substr(3, 2), w.second)) return std::nullopt;
        rest = rest.substr(0, 2);
    }
    if (rest.size() != 2 || !_digits(rest, w.minute)) return std::nullopt;
    return w;
}

const Record* _present(const Record& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

Record add_timestamp_if_not_present(Record d, std::string_view where) {
    if (d.contains("t")) return d;
    const Record* date = _present(d, "Date");
    const Record* time = _present(d, "Time");
    if (!date || !time) {
        d["t"] = nullptr;
        return d;
    }
    std::string date_text = date->is_string() ? date->get<std::string>() : date->dump();
    std::string time_text = time->is_string() ? time->get<std::string>() : time->dump();
    bool with_seconds = time_text.size() != 4 && time_text.size() != 5;
    const char* pattern = with_seconds ? "DD.MM.YYYY H:mm:ss" : "DD.MM.YYYY H:mm";
    std::optional<WallClock> w;
    if (date->is_string() && time->is_string()) w = _parse_wall_clock(date_text, time_text, with_seconds);
    try {
        if (w)
            d["t"] = static_cast<double>(plant_wall_clock_to_unix(static_cast<int>(w->year), w->month, w->day, w->hour,
                                                                  w->minute, w->second));
    } catch (const std::invalid_argument&) {
        w.reset();
    }
    if (!w)
        throw DateTimeError(fmt::format("Date {} and Time {}{} are no date and time of the pattern {}",
                                        shown_text(date_text), shown_text(time_text), _in(where), pattern));
    return d;
}

namespace {

struct Kind {
    Prototype prototype;
    std::optional<Prototype> material_prototype;
    KeyFixes fixes;
    bool time_stamped;
};

std::optional<Record> _read(const NorvConfigParser& ini, std::string_view section, const Kind& kind) {
    if (!ini.has_section(section)) return std::nullopt;
    std::string where = fmt::format("section [{}]{}", section, ini.source().empty() ? "" : " of " + ini.source());
    Record d = Record::object();
    auto& map = d.get_ref<Record::object_t&>();
    for (auto& [key, value] : ini.items(section)) map.Container::emplace_back(std::move(key), std::move(value));
    if (kind.material_prototype) d = deprefix_dict(d, generate_material_prefixes(), where);
    if (!kind.fixes.empty()) d = fix_dict_keys(std::move(d), kind.fixes);
    d = retype_dict(std::move(d), kind.prototype, where);
    if (kind.material_prototype) d = collect_and_retype_materials(std::move(d), *kind.material_prototype, where);
    if (kind.time_stamped) d = add_timestamp_if_not_present(std::move(d), where);
    return d;
}

const Kind RECIPE_KIND{recipe_prototype, recipe_prototype_mat, {}, false};
const Kind ORDER_KIND{order_prototype, std::nullopt, {}, true};
const Kind BATCH_REQUEST_KIND{batch_request_prototype, batch_request_prototype_mat, batch_request_fixes, true};
const Kind BATCH_EVIDENCE1_KIND{batch_evidence1_prototype, batch_evidence1_prototype_mat, {}, true};
const Kind BATCH_EVIDENCE2_KIND{batch_evidence2_prototype, std::nullopt, {}, true};
const Kind CONTINUOUS_EVIDENCE_KIND{continuous_evidence_prototype, continuous_evidence_prototype_mat, {}, true};
const Kind INTERRUPTION_KIND{interruption_prototype, std::nullopt, {}, false};
const Kind PRODUCTION_START_KIND{production_start_prototype, std::nullopt, {}, false};

}  // namespace

#define PLANTLIB_EXCHANGE_READERS(name, KIND)                                                      \
    std::optional<Record> name##_from_ini(const NorvConfigParser& ini, std::string_view section) { \
        return _read(ini, section, KIND);                                                          \
    }                                                                                              \
    std::optional<Record> name##_from_ini_f(const std::string& fn, std::string_view section) {     \
        return _read(NorvConfigParser(fn), section, KIND);                                         \
    }

PLANTLIB_EXCHANGE_READERS(recipe, RECIPE_KIND)
PLANTLIB_EXCHANGE_READERS(order, ORDER_KIND)
PLANTLIB_EXCHANGE_READERS(batch_request, BATCH_REQUEST_KIND)
PLANTLIB_EXCHANGE_READERS(batch_evidence1, BATCH_EVIDENCE1_KIND)
PLANTLIB_EXCHANGE_READERS(batch_evidence2, BATCH_EVIDENCE2_KIND)
PLANTLIB_EXCHANGE_READERS(continuous_evidence, CONTINUOUS_EVIDENCE_KIND)
PLANTLIB_EXCHANGE_READERS(interruption, INTERRUPTION_KIND)
PLANTLIB_EXCHANGE_READERS(production_start, PRODUCTION_START_KIND)

#undef PLANTLIB_EXCHANGE_READERS

Record read_complete_ini(const std::string& fn) {
    NorvConfigParser ini(fn);
    Record all = Record::object();
    auto add = [&](std::string_view section, std::optional<Record> r) {
        if (r) all[std::string(section)] = std::move(*r);
    };
    add(ORDER_SECTION, order_from_ini(ini));
    add(RECIPE_SECTION, recipe_from_ini(ini));
    add(BATCH_REQUEST_SECTION, batch_request_from_ini(ini));
    add(BATCH_EVIDENCE1_SECTION, batch_evidence1_from_ini(ini));
    add(BATCH_EVIDENCE2_SECTION, batch_evidence2_from_ini(ini));
    return all;
}

}  // namespace plantlib
