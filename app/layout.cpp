#include "app/layout.h"

#include "app/glo.h"
#include "plantlib/plant/captions.h"
#include "plantlib/plant/node_sections.h"
#include "plantlib/text/ini.h"
#include "plantlib/text/record_index.h"

#include <memory>
#include <stdexcept>
#include <string_view>

namespace tevo {

static const char* const MATERIALS[] = {"Aggregate", "Cement", "Admixture", "Water"};

// A count node_counts does not hold is 0: a missing map, material or entry alike.
static long long _count(const Record& node_counts, const char* kind, const char* material = nullptr) {
    if (!node_counts.is_object() || !node_counts.contains(kind)) return 0;
    const Record& entry = node_counts.at(kind);
    if (material) {
        if (!entry.is_object() || !entry.contains(material)) return 0;
        return entry.at(material).get<long long>();
    }
    return entry.is_number() ? entry.get<long long>() : 0;
}

static Record _button(std::string k, std::string title) {
    Record b = Record::object();
    b["k"] = std::move(k);
    b["title"] = std::move(title);
    return b;
}

// Switches of [Main]: on when the name is there at all, whatever its value.
static bool _switch(const plantlib::NorvConfigParser& cfg, const char* name) {
    return cfg.has_section("Main") && cfg.has_option("Main", name);
}

static Record _material_group(const char* material, const Record& node_counts) {
    static const std::pair<const char*, const char*> KINDS[] = {{"Silo", "silos"}, {"Bin", "bins"}, {"Scale", "scales"}};
    Record rows = Record::array();
    for (const auto& [kind, counts] : KINDS) {
        Record row = Record::array();
        long long n = _count(node_counts, counts, material);
        for (long long i = 1; i <= n; ++i)
            row.push_back(_button(material + std::string(kind) + std::to_string(i),
                                  plantlib::_(kind) + " " + std::to_string(i)));
        rows.push_back(std::move(row));
    }
    Record group = Record::object();
    group["title"] = plantlib::_(material);
    group["_rows"] = std::move(rows);
    return group;
}

Record _get_groups(const std::optional<std::string>& cfg_fn, const Record& node_counts) {
    plantlib::NorvConfigParser cfg = cfg_fn ? plantlib::NorvConfigParser(*cfg_fn) : plantlib::NorvConfigParser();
    Record groups = Record::array();
    for (const char* material : MATERIALS)
        if (_switch(cfg, material)) groups.push_back(_material_group(material, node_counts));
    static const std::pair<const char*, const char*> NUMBERED[] = {
        {"Mixer", "mixers"}, {"Lift", "lifts"}, {"Conveyer", "conveyers"}};
    Record row = Record::array();
    for (const auto& [kind, counts] : NUMBERED) {
        if (!_switch(cfg, kind)) continue;
        long long n = _count(node_counts, counts);
        for (long long i = 1; i <= n; ++i) row.push_back(_button(kind + std::to_string(i), plantlib::_(kind)));
    }
    if (_switch(cfg, "Miscellaneous")) row.push_back(_button("Miscellaneous", plantlib::_("Miscellaneous")));
    Record misc = Record::object();
    misc["title"] = plantlib::_("Miscellaneous");
    misc["_rows"] = Record::array({std::move(row)});
    groups.push_back(std::move(misc));
    return groups;
}


static std::string _value_text_of(const plantlib::RecordIndex& params, const std::string& k, const std::string& kk) {
    const Record* node = params.find(k);
    if (!node || !node->is_object() || !node->contains(kk)) return "";
    return plantlib::value_text(node->at(kk));
}

static Record _material_name(const plantlib::RecordIndex& placements, const std::string& k) {
    const Record* placement = placements.find(k);
    if (!placement) return "---";
    return placement->value("name", Record());
}

static Record _quick_group(const char* title, const char* material, const char* kk, const char* unit,
                           const Record& node_counts, const plantlib::RecordIndex& placements,
                           const plantlib::RecordIndex& params) {
    Record rows = Record::array();
    long long n = _count(node_counts, "silos", material);
    for (long long i = 1; i <= n; ++i) {
        std::string k = material + std::string("Silo") + std::to_string(i);
        Record row = Record::object();
        row["k"] = k;
        row["kk"] = kk;
        row["silo_num"] = i;
        row["material_name"] = _material_name(placements, k);
        row["v"] = _value_text_of(params, k, kk);
        row["unit"] = unit;
        rows.push_back(std::move(row));
    }
    Record group = Record::object();
    group["title"] = title;
    group["rows"] = std::move(rows);
    return group;
}

Record _get_groups_quick(const Record& node_counts, const Record& placements, const Record& params) {
    // Built once: the quick list looks up every silo in the parameter set and in the placements.
    plantlib::RecordIndex by_placement(placements);
    plantlib::RecordIndex by_node(params);
    Record groups = Record::array();
    groups.push_back(_quick_group("Vlhkosti", "Aggregate", "Humidity_Theoretical", "%", node_counts, by_placement, by_node));
    groups.push_back(_quick_group("Teploty", "Water", "Temperature", "°C", node_counts, by_placement, by_node));
    groups.push_back(_quick_group("Hustoty", "Water", "Density_Current", "kg/l", node_counts, by_placement, by_node));
    return groups;
}

Record _get_dialog_data(const std::string& k, const Record& values, const plantlib::SiloToBin& silo_to_bin,
                        const Record& limits_by_sec, const Record& order_by_sec) {
    auto [title, sec] = plantlib::_get_title_and_sec(k, silo_to_bin);
    Record rows = Record::array();
    if (order_by_sec.contains(sec) && limits_by_sec.contains(sec)) {
        const Record& limits = limits_by_sec.at(sec);
        for (const Record& name : order_by_sec.at(sec)) {
            const std::string& kk = name.get_ref<const std::string&>();
            const Record& lim = limits.at(kk);
            Record row = Record::object();
            row["kk"] = kk;
            row["v"] = values.is_object() && values.contains(kk) ? plantlib::value_text(values.at(kk)) : "";
            row["title"] = lim.at("title");
            row["_lim_str"] = lim.at("_lim_str");
            rows.push_back(std::move(row));
        }
    }
    Record dialog = Record::object();
    dialog["title"] = title;
    dialog["rows"] = std::move(rows);
    return dialog;
}

Record _get_groups_quick(const Record& node_counts, const Record& placements) {
    std::shared_ptr<const Record> params = glo.params.get();
    if (!params) throw std::logic_error("the quick list needs the parameter set, which is not loaded");
    return _get_groups_quick(node_counts, placements, *params);
}

Record _get_dialog_data(const std::string& k, const Record& values, const plantlib::SiloToBin& silo_to_bin) {
    return _get_dialog_data(k, values, silo_to_bin, glo.limits_by_sec, glo.order_by_sec);
}

}  // namespace tevo
