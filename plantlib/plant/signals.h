// The legacy plant description's wiring in the structure's terms: signal values of base.ini as
// signal names, the calibration of analog inputs and pulse counters from settings.ini, and the
// legacy parameters of parameters.ini under the structure's parameter names.
#pragma once

#include "plantlib/text/ini.h"
#include "plantlib/text/record.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plantlib {

// A signal name, or nullopt for a signal that is not connected.
using Signal = std::optional<std::string>;

// The name of a digital input (output) wired by [section] key: "VARUV_DI_" ("VARUV_DO_") and the
// channel in at least three digits, with a leading "!" when the value is negative (inverted).
// A missing section or key, an empty value, "x" and "255" give nullopt. Throws
// NumberFormatError, naming the file, section and key, for a value that is no whole number.
Signal get_di_sig(const NorvConfigParser& ini, std::string_view section, std::string_view key);
Signal get_do_sig(const NorvConfigParser& ini, std::string_view section, std::string_view key);

// An analog input: "VARUV_AI_" and the channel in at least two digits. Analog inputs have no
// inversion: a negative value is taken by its magnitude, as the signal maps take it, with a
// WARNING naming the key. Fails as the digital getters do.
Signal get_ai_sig(const NorvConfigParser& ini, std::string_view section, std::string_view key);

// (name, nullopt) for a plain signal, (nullopt, name without "!") for an inverted one.
std::pair<Signal, Signal> sig_to_pos_and_neg(const Signal& sig);

// [AnalogInput_Offsets] "Offset<n>" and [AnalogInput_Coefficients] "Coefficient<n>" of
// settings.ini, n being the number of the name's last two characters. Throws the INI reader's
// errors for a missing or unconvertible entry, naming the file, section and key.
std::pair<long long, double> get_ai_offset_coeff(const NorvConfigParser& settings, const std::string& sig);

// [Counter_Coefficients] "Counter<c>", c the number of the name's last two characters modulo 8
// (the name may carry its "!"). Throws as get_ai_offset_coeff.
double get_counter_coeff(const NorvConfigParser& settings, const std::string& sig);

// Structure parameter name -> legacy parameter name, in the order they are taken over.
using LegacyParamRows = std::vector<std::pair<std::string, std::string>>;
// Node type -> its rows, for every node type that takes legacy parameters.
using LegacyParamsMap = std::vector<std::pair<std::string, LegacyParamRows>>;
const LegacyParamsMap& legacy_params_map();

// The legacy parameters of each record under the structure's names, by the record's
// "_params_from_type" (else "_type") and from the node "_params_from_k" (else its own key);
// absent values are not taken over. Probe and thermometer numbers become "moisture_probe" and
// "thermometer" references (0: none), the lubrication interval in hours "lubrication_interval"
// in seconds. A number that names no probe or thermometer (a fraction, a negative number) gives
// no reference and a WARNING. Only nodes that received a value appear.
Record from_legacy_params(const Record& records, const Record& legacy_params);

// base.ini key -> signal name and back, over the four signal sections; an analog input also
// maps "<key>_val" to "<name>_VAL". Inversion is not recorded; of two keys on one channel the
// later one is found by name. Throws NumberFormatError for a value that is no whole number.
struct SignalMaps {
    Record base_to_ior = Record::object();
    Record ior_to_base = Record::object();
};
SignalMaps build_signal_maps(const std::filesystem::path& base_ini_fn);

// ---- end of public API: lookups the conversion shares ----

// As NorvConfigParser::getint and getfloat without a fallback, but a missing section names the
// key looked for as well.
long long required_int(const NorvConfigParser& ini, std::string_view section, std::string_view key);
double required_real(const NorvConfigParser& ini, std::string_view section, std::string_view key);

// "not a whole number: <key>=<value> in section [<section>] of <file>", the reader's form.
NumberFormatError not_a_whole_number(const NorvConfigParser& ini, std::string_view section, std::string_view key,
                                     std::string_view value);

}  // namespace plantlib
