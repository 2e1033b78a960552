#include "plantlib/plant/signals.h"

#include "plantlib/plant/structure.h"
#include "plantlib/text/map_builder.h"
#include "plantlib/text/number_text.h"
#include "plantlib/text/record_index.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace plantlib {

static std::string _in(const NorvConfigParser& ini) { return ini.source().empty() ? "" : " of " + ini.source(); }

NumberFormatError not_a_whole_number(const NorvConfigParser& ini, std::string_view section, std::string_view key,
                                     std::string_view value) {
    return NumberFormatError(
        fmt::format("not a whole number: {}={} in section [{}]{}", key, shown_text(value), section, _in(ini)));
}

static void _require_section(const NorvConfigParser& ini, std::string_view section, std::string_view key) {
    if (!ini.has_section(section))
        throw MissingSectionError(fmt::format("no section [{}] for key {}{}", section, key, _in(ini)));
}

long long required_int(const NorvConfigParser& ini, std::string_view section, std::string_view key) {
    _require_section(ini, section, key);
    return ini.getint(section, key);
}

double required_real(const NorvConfigParser& ini, std::string_view section, std::string_view key) {
    _require_section(ini, section, key);
    return ini.getfloat(section, key);
}

namespace {

// A wired channel: its number without the sign, and whether a minus stood before it.
struct Channel {
    unsigned long long number;
    bool negative;
};

// nullopt for a signal that is not connected: no key, an empty value, "x" or "255".
std::optional<Channel> channel_of(const NorvConfigParser& ini, std::string_view section, std::string_view key) {
    std::optional<std::string> value = ini.get(section, key, std::optional<std::string>());
    if (!value || value->empty() || *value == "x" || *value == "255") return std::nullopt;
    std::optional<long long> n = parse_whole(*value);
    if (!n) throw not_a_whole_number(ini, section, key, *value);
    // "-0" is an inverted channel 0: the sign is read off the text, not the number.
    std::size_t first = value->find_first_not_of(" \t");
    bool negative = first != std::string::npos && (*value)[first] == '-';
    unsigned long long magnitude = *n < 0 ? 0ULL - static_cast<unsigned long long>(*n) : static_cast<unsigned long long>(*n);
    return Channel{magnitude, negative};
}

Signal digital(const NorvConfigParser& ini, std::string_view section, std::string_view key, const char* prefix) {
    std::optional<Channel> c = channel_of(ini, section, key);
    if (!c) return std::nullopt;
    return fmt::format("{}{}{:03d}", c->negative ? "!" : "", prefix, c->number);
}

// The number of a signal name's last two characters: its channel for channels up to 99.
long long last_two_digits(const std::string& sig) {
    std::optional<long long> n = sig.size() >= 2 ? parse_whole(std::string_view(sig).substr(sig.size() - 2)) : std::nullopt;
    if (!n || *n < 0) throw std::invalid_argument("not a signal name with a channel number: " + sig);
    return *n;
}

}  // namespace

Signal get_di_sig(const NorvConfigParser& ini, std::string_view section, std::string_view key) {
    return digital(ini, section, key, "VARUV_DI_");
}

Signal get_do_sig(const NorvConfigParser& ini, std::string_view section, std::string_view key) {
    return digital(ini, section, key, "VARUV_DO_");
}

Signal get_ai_sig(const NorvConfigParser& ini, std::string_view section, std::string_view key) {
    std::optional<Channel> c = channel_of(ini, section, key);
    if (!c) return std::nullopt;
    if (c->negative)
        spdlog::warn("analog input {} in section [{}]{} is negative, taken as channel {}", key, section, _in(ini),
                     c->number);
    return fmt::format("VARUV_AI_{:02d}", c->number);
}

std::pair<Signal, Signal> sig_to_pos_and_neg(const Signal& sig) {
    if (!sig) return {std::nullopt, std::nullopt};
    if (sig->starts_with('!')) return {std::nullopt, sig->substr(1)};
    return {sig, std::nullopt};
}

std::pair<long long, double> get_ai_offset_coeff(const NorvConfigParser& settings, const std::string& sig) {
    const long long n = last_two_digits(sig);
    long long offset = required_int(settings, "AnalogInput_Offsets", "Offset" + std::to_string(n));
    double coefficient = required_real(settings, "AnalogInput_Coefficients", "Coefficient" + std::to_string(n));
    return {offset, coefficient};
}

double get_counter_coeff(const NorvConfigParser& settings, const std::string& sig) {
    const long long counter = last_two_digits(sig) % 8;
    return required_real(settings, "Counter_Coefficients", "Counter" + std::to_string(counter));
}

const LegacyParamsMap& legacy_params_map() {
    static const LegacyParamRows MIXER = {
        {"volume", "Volume"},
        {"consistency_empty", "Consistency_Maximum"},
        {"consistency_full", "Consistency_Minimum"},
        {"autostop_timeout", "Idle_Duration"},
        {"horn_duration", "Horn_Duration"},
        {"semaphore_duration", "Semaphore_Duration"},
        {"horn_and_semaphore_delay", "HornAndSemaphoreDelay"},
        {"start_impulse_duration", "Pulse_Duration"},
        {"vibration", "Vibration"},
        {"vibration_duration", "Vibration_Duration"},
        {"first_pour_confirm", "FirstPour_Confirm"},
        {"additional_opening_duration_in_last_batch", "Additional_Mixer_Opening_Duration_In_Last_Batch"},
        {"lubrication_automatic", "Lubricating_Automatic"},
        {"lubrication_duration", "Lubricating_Duration"},
        {"_lubrication_interval_hours", "Lubricating_Interval"},
        {"lubrication_pulse_max", "Lubricating_Pulse_Max"},
        {"filter_clean_delay", "Diffuser_Open_Delay"},
        {"filter_clean_duration", "Diffuser_Open_Duration"},
        {"automatic_reduction_return", "AutomaticReductionReturn"},
        {"maintenance_interval_hours", "Maintenance_Interval"},
    };
    static const LegacyParamRows LIFT = {
        {"vibrate_after", "Vibration_Start_Delay"},
        {"check_run_duration", "Check_Run_Duration"},
        {"coming_down_delay", "Coming_Down_Delay"},
        {"wait_in_waiting_duration", "Waiting_Point_Min_Duration"},
        {"start_delay", "Start_Delay"},
        {"start_delay_of_first_batch", "Start_Delay_Of_First_Batch"},
        {"maintenance_interval_strokes", "Lift_Maintenance_Interval"},
    };
    // A lifted mixer has the plain mixer's first rows but the horn-to-semaphore delay, and the
    // lift's run check and waiting time.
    static const LegacyParamRows LIFTED_MIXER = [] {
        LegacyParamRows rows;
        for (std::size_t i = 0; i < 11; ++i)
            if (MIXER[i].first != "horn_and_semaphore_delay") rows.push_back(MIXER[i]);
        rows.insert(rows.end(), {LIFT[1], LIFT[3]});
        return rows;
    }();
    static const LegacyParamRows SCALE = {
        {"range", "Range"},
        {"steadying_duration", "Quiet_Duration"},
        {"empty_threshold", "Tolerance_Zero"},
        {"tolerance", "Tolerance"},
    };
    // A flowmeter has no tolerance.
    static const LegacyParamRows FLOWMETER(SCALE.begin(), SCALE.begin() + 3);
    static const LegacyParamRows SILO = {
        {"humidity_theoretical", "Humidity_Theoretical"},
        {"_moisture_probe_number", "HumidityProbe_Number"},
        {"temperature", "Temperature"},
        {"_thermometer_number", "Thermometer_Number"},
        {"density_current", "Density_Current"},
        {"density_average", "Density_Average"},
        {"time_distance_to_conveyer_end", "TimeDistanceToConveyerEnd"},
        {"measure_increment_volume_delay", "MeasureIncrement_Volume_Delay"},
        {"fine_dosing_threshold", "Batch_Fine"},
        {"vibration_automatic", "Vibration_Automatic"},
        {"vibrate_after", "Vibration_Start_Delay"},
        {"aeration_automatic", "Ripple_Automatic"},
        {"aerate_after", "Ripple_Start_Delay"},
        {"automatic_pour_retries", "AutomaticPourRetries"},
    };
    static const LegacyParamRows BIN = {
        {"capacity", "Capacity"},
        {"flush_weight", "Flush_Weight"},
        {"flush_duration", "Flush_Duration"},
        {"filling_delay", "Filling_Delay"},
        {"close_delay", "Close_Delay"},
        {"addition_order", "Addition_Order"},
        {"vibration_amount", "Vibration_Amount"},
    };
    static const LegacyParamRows SBM_BIN = {BIN[0], BIN[3], BIN[4]};
    static const LegacyParamsMap MAP = {
        {"Mixer", MIXER}, {"Lift", LIFT}, {"LiftedMixer", LIFTED_MIXER}, {"Scale", SCALE},
        {"Flowmeter", FLOWMETER}, {"Silo", SILO}, {"FlowSilo", SILO}, {"Bin", BIN}, {"SBMBin", SBM_BIN},
    };
    return MAP;
}

namespace {

std::string nonempty_text(const Record& record, const char* field, const std::string& otherwise) {
    auto it = record.find(field);
    if (it == record.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return otherwise;
    return it->get<std::string>();
}

// The node number that a legacy probe or thermometer number stands for; nullopt for 0 and for a
// number that names no node.
std::optional<long long> node_number(const std::string& k, const char* legacy_name, const Record& v) {
    if (v.is_number_integer()) {
        long long n = v.get<long long>();
        if (n >= 0) return n == 0 ? std::nullopt : std::optional<long long>(n);
    } else if (v.is_number_float()) {
        double x = v.get<double>();
        if (x == 0.0) return std::nullopt;
        if (std::isfinite(x) && x > 0 && x < 1e9 && std::floor(x) == x) {
            spdlog::warn("{}: {} is {}, taken as {}", k, legacy_name, number_text(x), static_cast<long long>(x));
            return static_cast<long long>(x);
        }
    }
    spdlog::warn("{}: {} {} names no node, left out", k, legacy_name, value_text(v));
    return std::nullopt;
}

// Removes a number field and sets the reference it stands for.
void to_reference(Record& taken, const std::string& k, const char* number_field, const char* legacy_name,
                  const char* ref_field, const char* prefix) {
    auto it = taken.find(number_field);
    if (it == taken.end()) return;
    Record v = *it;
    taken.erase(number_field);
    if (std::optional<long long> n = node_number(k, legacy_name, v)) taken[ref_field] = prefix + std::to_string(*n);
}

void hours_to_seconds(Record& taken) {
    auto it = taken.find("_lubrication_interval_hours");
    if (it == taken.end()) return;
    Record v = *it;
    taken.erase("_lubrication_interval_hours");
    if (same_value(v, Record(0))) return;
    constexpr long long SECONDS = 3600;
    bool fits = v.is_number_integer() && std::llabs(v.get<long long>()) <= std::numeric_limits<long long>::max() / SECONDS;
    taken["lubrication_interval"] = fits ? Record(v.get<long long>() * SECONDS) : Record(v.get<double>() * SECONDS);
}

}  // namespace

Record from_legacy_params(const Record& records, const Record& legacy_params) {
    std::unordered_map<std::string_view, const LegacyParamRows*> rows_of;
    for (const auto& [type, rows] : legacy_params_map()) rows_of.emplace(type, &rows);
    const RecordIndex params_of(legacy_params);

    Record out = Record::object();
    Record::object_t& nodes = out.get_ref<Record::object_t&>();
    for (const auto& [k, record] : records.items()) {
        auto rows = rows_of.find(nonempty_text(record, "_params_from_type", text_field(record, "_type")));
        if (rows == rows_of.end()) continue;
        const Record* params = params_of.find(nonempty_text(record, "_params_from_k", k));
        if (!params || !params->is_object()) continue;
        Record taken = Record::object();
        for (const auto& [name, legacy_name] : *rows->second) {
            auto v = params->find(legacy_name);
            if (v != params->end() && !v->is_null()) taken.get_ref<Record::object_t&>().emplace_back(name, *v);
        }
        if (taken.empty()) continue;
        to_reference(taken, k, "_moisture_probe_number", "HumidityProbe_Number", "moisture_probe", "MoistureProbe");
        to_reference(taken, k, "_thermometer_number", "Thermometer_Number", "thermometer", "Thermometer");
        hours_to_seconds(taken);
        nodes.emplace_back(k, std::move(taken));
    }
    return out;
}

SignalMaps build_signal_maps(const std::filesystem::path& base_ini_fn) {
    struct Kind {
        const char* section;
        const char* prefix;
        int width;
        bool analog_input;
    };
    static const Kind KINDS[] = {{"BinaryInput_Signals", "VARUV_DI_", 3, false},
                                 {"BinaryOutput_Signals", "VARUV_DO_", 3, false},
                                 {"AnalogInput_Signals", "VARUV_AI_", 2, true},
                                 {"AnalogOutput_Signals", "VARUV_AO_", 2, false}};
    NorvConfigParser ini(base_ini_fn);
    SignalMaps maps;
    MapBuilder base_to_ior(maps.base_to_ior), ior_to_base(maps.ior_to_base);
    for (const Kind& kind : KINDS) {
        if (!ini.has_section(kind.section)) continue;
        for (const auto& [key, value] : ini.items(kind.section)) {
            std::optional<Channel> c = channel_of(ini, kind.section, key);
            if (!c) continue;
            const std::string name = fmt::format("{}{:0{}d}", kind.prefix, c->number, kind.width);
            if (kind.analog_input) {
                base_to_ior.set(key + "_val", name + "_VAL");
                ior_to_base.set(name + "_VAL", key + "_val");
            }
            base_to_ior.set(key, name);
            ior_to_base.set(name, key);
        }
    }
    return maps;
}

}  // namespace plantlib
