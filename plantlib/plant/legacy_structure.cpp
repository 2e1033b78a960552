#include "plantlib/plant/legacy_structure.h"

#include "plantlib/plant/inventory.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/plant/signals.h"
#include "plantlib/records/dict_helpers.h"
#include "plantlib/records/record_list.h"
#include "plantlib/text/ini.h"
#include "plantlib/text/number_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plantlib {

namespace {

const char* const DI = "BinaryInput_Signals";
const char* const DO = "BinaryOutput_Signals";
const char* const AI = "AnalogInput_Signals";

// Material classes in the order the conversion makes their nodes, with their abbreviations.
const std::pair<const char*, const char*> MATERIALS[] = {
    {"Aggregate", "AGG"}, {"Admixture", "ADM"}, {"Cement", "CEM"}, {"Water", "WTR"}};

// Wiring keys name silos 1 to 20 and bins 1 to 10; a material may declare more bins.
constexpr long long WIRED_SILOS = 20;
constexpr long long WIRED_BINS = 10;
constexpr long long THERMOMETERS = 20;

// A signal name or text, null when there is none.
Record sig(const std::optional<std::string>& s) { return s ? Record(*s) : Record(); }

std::string numbered(std::string_view prefix, long long n) { return fmt::format("{}{}", prefix, n); }

bool contains(std::string_view k, std::string_view part) { return k.find(part) != std::string_view::npos; }

// The field's value, null when the record lacks it.
Record field(const Record* record, const char* name) {
    if (!record) return Record();
    auto it = record->find(name);
    return it == record->end() ? Record() : *it;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class Conversion {
public:
    Conversion(const std::string& base_ini_fn, const std::string& parameters_ini_fn,
               const std::string& settings_ini_fn)
        : base_(base_ini_fn), settings_(settings_ini_fn), parameters_ini_fn_(parameters_ini_fn),
          silo_to_bin_(load_silo_to_bin_mapping(base_)) {}

    Record run() {
        plant_wide();
        mixers();
        lifts();
        conveyers_and_reservoirs();
        horn_and_semaphore();
        moisture_probes();
        thermometers();
        for (const auto& [material, abbr] : MATERIALS) scales_bins_and_silos(material);
        for (const auto& [material, abbr] : MATERIALS) wire_silos_and_bins(material, abbr);
        sinks();
        scales_to_lifts();
        flowmeters_for_bins();
        legacy_parameters();
        weighing_conveyer();
        conveyer1();
        chute();
        additional_water();
        return nodes_.to_record();
    }

private:
    Signal di(const std::string& k) const { return get_di_sig(base_, DI, k); }
    Signal do_(const std::string& k) const { return get_do_sig(base_, DO, k); }
    Signal ai(const std::string& k) const { return get_ai_sig(base_, AI, k); }

    // Offset and coefficient of an analog input; both null when it is not connected.
    std::pair<Record, Record> cal(const Signal& input) const {
        if (!input) return {Record(), Record()};
        auto [offset, coefficient] = get_ai_offset_coeff(settings_, *input);
        return {Record(offset), Record(coefficient)};
    }

    Record optional_int(const char* section, const char* key) const {
        std::optional<long long> n = base_.getint(section, key, std::nullopt);
        return n ? Record(*n) : Record();
    }

    // A comma-separated list of silo numbers; empty when the key is missing or empty.
    std::vector<long long> silo_list(const std::string& section, const char* key) const {
        std::vector<long long> silos;
        const std::string text = base_.get(section, key, std::string()).value_or("");
        if (text.empty()) return silos;
        for (std::size_t start = 0;;) {
            std::size_t comma = text.find(',', start);
            std::optional<long long> n = parse_whole(std::string_view(text).substr(start, comma - start));
            if (!n) throw not_a_whole_number(base_, section, key, text);
            silos.push_back(*n);
            if (comma == std::string::npos) return silos;
            start = comma + 1;
        }
    }

    void plant_wide() {
        if (!base_.has_section("General")) throw MissingSectionError("no section [General] in " + base_.source());
        std::optional<std::string> name = base_.get("General", "Application", std::nullopt);
        nodes_.add("General", {{"_type", "General"}, {"sig_pc", sig(di("I_PC"))}, {"__plant_name", sig(name)}});
        nodes_.add("Final", {{"_type", "Final"}});
        auto [fuse_ok, fuse_not_ok] = sig_to_pos_and_neg(di("I_CnvFuseOK"));
        Record other = {{"_type", "Other"},
                        {"sig_powering_off", sig(di("I_PoweringOff"))},
                        {"sig_other_malfunction", sig(di("I_OtherMalfunction"))},
                        {"sig_cnv_fuse_ok", sig(fuse_ok)},
                        {"sig_cnv_fuse_not_ok", sig(fuse_not_ok)}};
        auto [free_path, free_path_inverted] = sig_to_pos_and_neg(di("I_FreePath"));
        if (free_path_inverted)
            other["sig_freepath_inv"] = *free_path_inverted;
        else if (free_path)
            other["sig_freepath"] = *free_path;
        nodes_.add("Other", std::move(other));
    }

    void mixers() {
        const long long n = required_int(base_, "Structure", "Mixers");
        spdlog::debug("creating {} mixers", n);
        // One consistency meter and one moisture probe serve every mixer.
        const Signal consistency = ai("Consistency"), moisture = ai("Moisture_Probe_Mixer");
        const auto [consistency_offset, consistency_coefficient] = cal(consistency);
        const auto [moisture_offset, moisture_coefficient] = cal(moisture);
        const Signal shake_off = do_("O_FilterShakeOff"), diffuser = do_("O_OpenDiffuser");
        for (long long i = 1; i <= n; ++i) {
            const std::string m = numbered("O_Mxr", i), im = numbered("I_Mxr", i);
            Record is_open = Record::array();
            for (const char* end : {"semi", "opened"})
                if (Signal s = di(im + end)) is_open.push_back(*s);
            Record mixer = {{"_type", "Mixer"},
                            {"sig_start", sig(do_(m + "on"))},
                            {"sig_stop", sig(do_(m + "off"))},
                            {"sig_open", sig(do_(m + "open"))},
                            {"sig_close", sig(do_(m + "close"))},
                            {"sig_is_running", sig(di(im + "on"))},
                            {"sigs_is_open", std::move(is_open)},
                            {"sig_is_closed", sig(di(im + "closed"))},
                            {"sig_is_cover_open", sig(di(im + "coverOpened"))},
                            {"sig_lubricate", sig(do_(m + "lubricating"))},
                            {"sig_exhaust", sig(do_("O_Exhaust"))},
                            {"sig_consistency", sig(consistency)},
                            {"consistency_coefficient", consistency_coefficient},
                            {"consistency_offset", consistency_offset},
                            {"sig_moisture", sig(moisture)},
                            {"moisture_coefficient", moisture_coefficient},
                            {"moisture_offset", moisture_offset},
                            {"sink", "Final"},
                            {"consistency_is_decimal", optional_int("General", "ConsistencyIsDecimal")},
                            {"continuing_closing_of_bay", optional_int("General", "ContinuingClosingOfBay")},
                            {"hydraulic_bay", optional_int("General", "HydraulicBay")}};
            if (shake_off || diffuser) mixer["sigs_filter_clean"] = Record::array({diffuser ? *diffuser : *shake_off});
            nodes_.add(numbered("Mixer", i), std::move(mixer));
        }
    }

    void lifts() {
        const long long n = required_int(base_, "Structure", "Lifts");
        spdlog::debug("creating {} lifts", n);
        for (long long i = 1; i <= n; ++i) {
            const std::string o = numbered("O_Lft", i), in = numbered("I_Lft", i);
            auto [rope_loose, rope_not_loose] = sig_to_pos_and_neg(di(in + "rope"));
            // A zone-OK input that is closed says the door is shut.
            auto [door_shut, door_open] = sig_to_pos_and_neg(di(in + "zoneOK"));
            auto [fuse_ok, fuse_not_ok] = sig_to_pos_and_neg(di(in + "fuseOK"));
            nodes_.add(numbered("Lift", i), {{"_type", "Lift"},
                                             {"sig_go_up", sig(do_(o + "up"))},
                                             {"sig_go_down", sig(do_(o + "down"))},
                                             {"sig_go_wait", sig(do_(o + "wait"))},
                                             {"sig_vibrator", sig(do_(o + "vibration"))},
                                             {"sig_is_down", sig(di(in + "bottom"))},
                                             {"sig_is_waiting", sig(di(in + "wait"))},
                                             {"sig_is_up", sig(di(in + "top"))},
                                             {"sig_is_total", sig(di(in + "total"))},
                                             {"sig_is_rope_loose", sig(rope_loose)},
                                             {"sig_is_not_rope_loose", sig(rope_not_loose)},
                                             {"sig_is_door_open", sig(door_open)},
                                             {"sig_is_not_door_open", sig(door_shut)},
                                             {"sig_is_fuse_ok", sig(fuse_ok)},
                                             {"sig_is_not_fuse_ok", sig(fuse_not_ok)},
                                             {"wait_with_top", optional_int("General", "WaitWithTop")},
                                             {"sink", "Mixer1"}});
        }
    }

    void conveyers_and_reservoirs() {
        const long long conveyers = required_int(base_, "Structure", "Conveyers");
        spdlog::debug("creating {} conveyers", conveyers);
        for (long long i = 1; i <= conveyers; ++i) {
            const std::string o = numbered("O_Cnv", i), in = numbered("I_Cnv", i);
            nodes_.add(numbered("Conveyer", i), {{"_type", "Conveyer"},
                                                 {"sig_start", sig(do_(o + "AGGon"))},
                                                 {"sig_stop", sig(do_(o + "AGGoff"))},
                                                 {"sig_is_running", sig(di(in + "AGGon"))},
                                                 {"sig_is_empty", sig(di(in + "AGGempty"))},
                                                 {"length_sec", 5}});
        }
        const long long reservoirs = required_int(base_, "Structure", "Reservoirs");
        spdlog::debug("creating {} reservoirs", reservoirs);
        for (long long i = 1; i <= reservoirs; ++i)
            nodes_.add(numbered("AggregateReservoir", i),
                       {{"_type", "Bin"},
                        {"sig_open", sig(do_(fmt::format("O_Rsv{}AGGopen", i)))},
                        {"sig_is_closed", sig(di(fmt::format("I_Rsv{}AGGclosed", i)))}});
    }

    void horn_and_semaphore() {
        if (Signal horn = do_("O_Horn")) {
            spdlog::debug("creating horn");
            nodes_.add("TruckChangeHorn", {{"_type", "Horn"}, {"sig_out", *horn}});
        }
        if (Signal green = do_("O_Semaphore")) {
            spdlog::debug("creating semaphore");
            nodes_.add("Semaphore1", {{"_type", "Semaphore"}, {"sig_green", *green}});
        }
    }

    void moisture_probes() {
        std::optional<long long> n = base_.getint("Aggregate", "MoistureProbes", std::nullopt);
        if (!n) {
            spdlog::warn("MoistureProbes not found, probably running old version of control. trying HumidityProbes");
            n = required_int(base_, "Aggregate", "HumidityProbes");
        }
        spdlog::debug("creating {} moisture probes", *n);
        for (long long i = 1; i <= *n; ++i) {
            Signal input = ai(numbered("Moisture_Probe", i));
            if (!input) {
                spdlog::warn("Moisture_Probe{0} not found, probably running old version of control. trying Humidity_Probe{0}", i);
                input = ai(numbered("Humidity_Probe", i));
            }
            auto [offset, coefficient] = cal(input);
            nodes_.add(numbered("MoistureProbe", i),
                       {{"_type", "MoistureProbe"}, {"sig", sig(input)}, {"offset", offset}, {"coefficient", coefficient}});
        }
    }

    void thermometers() {
        for (long long i = 1; i <= THERMOMETERS; ++i) {
            Signal input = ai(numbered("Thermometer", i));
            if (!input) continue;
            spdlog::debug("creating thermometer {}", i);
            auto [offset, coefficient] = cal(input);
            nodes_.add(numbered("Thermometer", i),
                       {{"_type", "Thermometer"}, {"sig", *input}, {"offset", offset}, {"coefficient", coefficient}});
        }
    }

    void scales_bins_and_silos(const std::string& material) {
        const long long scales = required_int(base_, material, "Scales");
        for (long long i = 1; i <= scales; ++i) {
            Record scale = {{"_type", "Scale"}};
            if (Signal input = ai(fmt::format("{}_Scale{}", material, i))) {
                auto [offset, coefficient] = cal(input);
                scale["sig"] = *input;
                scale["offset"] = offset;
                scale["coefficient"] = coefficient;
            }
            nodes_.add(fmt::format("{}Scale{}", material, i), std::move(scale));
        }
        const long long bins = required_int(base_, material, "Bins");
        bins_[material] = bins;
        long long silos_max = 0;
        for (long long i = 1; i <= bins; ++i) {
            const std::string s = fmt::format("{}_Bin{}", material, i);
            Record bin = {{"_type", "Bin"},
                          {"scale", fmt::format("{}Scale{}", material, required_int(base_, s, "CorrespondingScale"))}};
            if (material == "Admixture") {
                std::optional<long long> loose = base_.getint("General", "AdmixtureBinsOpenWithoutTension", std::nullopt);
                if (loose && *loose != 0) bin["_open_without_tension"] = 1;
            }
            std::optional<long long> overflow = base_.getint(s, "OverflowsToBin", std::nullopt);
            if (overflow && *overflow != 0) bin["overflows_to"] = fmt::format("{}Bin{}", material, *overflow);
            if (base_.has_option(s, "Target")) bin["_target"] = base_.get(s, "Target");
            silos_max = std::max(silos_max, required_int(base_, s, "Silos"));
            nodes_.add(fmt::format("{}Bin{}", material, i), std::move(bin));
        }
        std::optional<long long> silos = base_.getint(material, "Silos", std::nullopt);
        if (!silos || *silos == 0) {
            spdlog::warn("number of silos not specified for {}! falling back to maximum value from individual bins.",
                         material);
            spdlog::debug("maximum value of silos for {} is {}", material, silos_max);
            silos = silos_max;
        }
        for (long long i = 1; i <= *silos; ++i) nodes_.add(fmt::format("{}Silo{}", material, i), {{"_type", "Silo"}});
    }

    void wire_silos_and_bins(const std::string& material, const std::string& abbr) {
        // Bins past the tenth are wired like the others rather than left without signals,
        // which would make flowmeters of them.
        const long long last_bin = std::max(WIRED_BINS, bins_[material]);
        if (last_bin > WIRED_BINS)
            spdlog::warn("{} has {} bins, more than {}: wiring bins {} to {} as well", material, last_bin, WIRED_BINS,
                         WIRED_BINS + 1, last_bin);
        for (long long b = 1; b <= last_bin; ++b) {
            const std::string bin_k = fmt::format("{}Bin{}", material, b);
            std::vector<long long> bin_silos = wire_silos(material, abbr, b, bin_k);
            Record* bin = nodes_.find(bin_k);
            if (bin) wire_bin(material, abbr, b, *bin, bin_silos);
        }
    }

    std::vector<long long> wire_silos(const std::string& material, const std::string& abbr, long long b,
                                      const std::string& bin_k) {
        std::vector<long long> bin_silos;
        for (long long s = 1; s <= WIRED_SILOS; ++s) {
            Signal out = do_(fmt::format("O_{}{}intoBin{}", abbr, s, b));
            if (!out) continue;
            // An inverted closed-input is the silo's open-input.
            auto [closed, open] = sig_to_pos_and_neg(di(fmt::format("I_{}{}intoBin{}closed", abbr, s, b)));
            Record* silo = nodes_.find(fmt::format("{}Silo{}", material, s));
            if (!silo) continue;
            (*silo)["sig_open"] = *out;
            (*silo)["sig_is_closed"] = sig(closed);
            (*silo)["sig_is_open"] = sig(open);
            (*silo)["sink"] = bin_k;
            bin_silos.push_back(s);
        }
        return bin_silos;
    }

    void wire_bin(const std::string& material, const std::string& abbr, long long b, Record& bin,
                  const std::vector<long long>& bin_silos) {
        const std::string o = fmt::format("O_Bin{}{}", b, abbr), in = fmt::format("I_Bin{}{}", b, abbr);
        Signal opened = di(in + "opened"), closed = di(in + "closed");
        if (!opened && closed && closed->starts_with('!')) {
            opened = closed->substr(1);
            closed.reset();
        }
        bin["sig_open"] = sig(do_(o + "open"));
        bin["sig_close"] = sig(do_(o + "close"));
        bin["sig_is_open"] = sig(opened);
        bin["sig_is_closed"] = sig(closed);
        bin["sig_flush"] = sig(do_(o + "flush"));
        bin["sig_vibrator"] = sig(do_(o + "vibration"));
        bin["sig_requirement"] = sig(do_("O_" + material + "Requirement"));
        bin["sig_is_granted"] = sig(di("I_" + material + "On"));
        if (Signal filter = do_(o + "filter")) bin["sigs_filter_clean"] = Record::array({*filter});

        const std::string s = fmt::format("{}_Bin{}", material, b);
        const Signal fast = do_(o + "fast");
        std::vector<long long> fast_silos = silo_list(s, "FastSilo");
        if (fast_silos.empty() && fast) {
            spdlog::info("sig_fast found for {} but FastSilo not specified, defaulting to all bin silos [{}]", s,
                         fmt::join(bin_silos, ", "));
            fast_silos = bin_silos;
        }
        set_in_silos(material, fast_silos, "sig_fast", sig(fast));
        const Signal aid = do_(o + "aid");
        set_in_silos(material, silo_list(s, "VibrationSilo"), "sig_vibrator", sig(aid));
        set_in_silos(material, silo_list(s, "AerationSilo"), "sig_aeration", sig(aid));
    }

    void set_in_silos(const std::string& material, const std::vector<long long>& silos, const char* name,
                      const Record& value) {
        for (long long s : silos)
            if (Record* silo = nodes_.find(fmt::format("{}Silo{}", material, s))) (*silo)[name] = value;
    }

    void set_sink(const std::string& k, Record& record, const std::string& sink, const char* verb) {
        spdlog::debug("{} sink of {} to {}", verb, k, sink);
        record["sink"] = sink;
    }

    void sinks() {
        nodes_.each([&](const std::string& k, Record& r) {
            if (contains(k, "Reservoir")) set_sink(k, r, "Mixer1", "setting");
        });
        const bool lift1 = nodes_.has("Lift1"), reservoir1 = nodes_.has("AggregateReservoir1");
        const bool conveyer1 = nodes_.has("Conveyer1");
        nodes_.each([&](const std::string& k, Record& r) {
            if (text_field(r, "_type") != "Conveyer") return;
            set_sink(k, r, lift1 ? "Lift1" : reservoir1 ? "AggregateReservoir1" : "Mixer1", "setting");
        });
        nodes_.each([&](const std::string& k, Record& r) {
            if (text_field(r, "_type") != "Bin" || contains(k, "Reservoir")) return;
            if (k.starts_with("Aggregate")) {
                if (conveyer1 || lift1)
                    set_sink(k, r, conveyer1 ? "Conveyer1" : "Lift1", "overriding");
                else
                    set_sink(k, r, "Mixer1", "setting");
            } else if (k.starts_with("Admixture")) {
                const std::string target = text_field(r, "_target");
                set_sink(k, r, target == "W1" ? "WaterBin1" : target == "W2" ? "WaterBin2" : "Mixer1", "overriding");
                r.erase("_target");
            } else {
                set_sink(k, r, "Mixer1", "setting");
            }
        });
    }

    static bool opens(const Record& r) { return !field(&r, "sig_open").is_null(); }

    // A bin that cannot open above a lift is the lift's skip: the lift weighs, the bin goes.
    void scales_to_lifts() {
        std::vector<std::pair<std::string, std::string>> moved;  // bin, lift
        nodes_.each([&](const std::string& k, Record& r) {
            if (text_field(r, "_type") != "Bin" || opens(r)) return;
            const std::string lift_k = text_field(r, "sink");
            Record* lift = nodes_.find(lift_k);
            if (!lift || text_field(*lift, "_type") != "Lift") return;
            spdlog::debug("rewiring scale from {} to {}", k, lift_k);
            (*lift)["scale"] = field(&r, "scale");
            r["scale"] = nullptr;
            moved.emplace_back(k, lift_k);
        });
        if (moved.empty()) return;
        std::unordered_map<std::string, std::vector<std::string>> feeders;
        for (const auto& [bin_k, lift_k] : moved) feeders[bin_k];
        nodes_.each([&](const std::string& k, Record& r) {
            auto it = feeders.find(text_field(r, "sink"));
            if (it != feeders.end()) it->second.push_back(k);
        });
        for (const auto& [bin_k, lift_k] : moved) {
            for (const std::string& k : feeders[bin_k]) {
                spdlog::debug("setting sink of {} from {} to {}", k, bin_k, lift_k);
                (*nodes_.find(k))["sink"] = lift_k;
            }
            spdlog::debug("removing {}", bin_k);
            nodes_.remove(bin_k);
        }
    }

    // A bin that cannot open and feeds no lift is metered, not weighed: a flowmeter takes its
    // place, calibrated and parametrised as its scale was.
    void flowmeters_for_bins() {
        std::vector<std::pair<std::string, Record>> made;
        std::unordered_map<std::string, std::string> replaced;  // bin -> flowmeter
        std::vector<std::string> doomed;
        nodes_.each([&](const std::string& k, Record& r) {
            if (text_field(r, "_type") != "Bin" || opens(r) || nodes_.type_of(text_field(r, "sink")) == "Lift") return;
            if (contains(k, "Reservoir")) {
                // No scale to meter with and no key to rename: a flowmeter would stand in its
                // own place and be deleted with it, stranding what feeds it.
                spdlog::warn("{} has no open output, kept as a bin", k);
                return;
            }
            spdlog::debug("creating flowmeter to replace {}", k);
            const std::string scale_k = text_field(r, "scale");
            const Record* scale = scale_k.empty() ? nullptr : nodes_.find(scale_k);
            made.emplace_back(replace_all(k, "Bin", "Flowmeter"),
                              Record{{"_type", "Flowmeter"},
                                     {"sink", field(&r, "sink")},
                                     {"sig_accum", field(scale, "sig")},
                                     {"offset", field(scale, "offset")},
                                     {"coefficient", field(scale, "coefficient")},
                                     {"_params_from_k", field(&r, "scale")},
                                     {"_params_from_type", "Scale"},
                                     {"sig_reset", "VARUV_DO_999"}});
            replaced.emplace(k, made.back().first);
            doomed.push_back(k);
            if (!scale_k.empty()) doomed.push_back(scale_k);
        });
        if (made.empty()) return;
        nodes_.each([&](const std::string& k, Record& r) {
            auto it = replaced.find(text_field(r, "sink"));
            if (it == replaced.end()) return;
            if (text_field(r, "_type") == "Silo")
                r["sink"] = it->second;
            else
                spdlog::warn("{} still feeds {}, which {} replaces", k, it->first, it->second);
        });
        for (auto& [k, record] : made) {
            spdlog::debug("adding {}", k);
            nodes_.add(k, std::move(record));
        }
        for (const std::string& k : doomed) {
            if (!nodes_.has(k)) continue;
            spdlog::debug("deleting {}", k);
            nodes_.remove(k);
        }
    }

    void legacy_parameters() {
        params_ = parameters_from_ini_f(parameters_ini_fn_, silo_to_bin_);
        const Record taken_over = from_legacy_params(nodes_.to_record(), params_);
        for (const auto& [k, taken] : taken_over.items())
            if (Record* r = nodes_.find(k)) *r = merge_deep(*r, taken);
    }

    // A node's legacy value as a real number, or nullopt when it is absent.
    std::optional<double> legacy_real(const std::string& node, const char* name) const {
        auto n = params_.find(node);
        if (n == params_.end() || !n->is_object()) return std::nullopt;
        auto v = n->find(name);
        if (v == n->end() || !v->is_number()) return std::nullopt;
        return v->get<double>();
    }

    static Record real_or_null(std::optional<double> x) { return x ? Record(*x) : Record(); }

    void weighing_conveyer() {
        Record* bin = nodes_.find("AggregateBin1");
        if (base_.getint("General", "WeighingConveyer", 0).value_or(0) != 0 && bin) {
            spdlog::debug("morphing AggregateBin1 to weighing conveyer");
            Record length = 0.0;
            nodes_.each([&](const std::string& k, Record& r) {
                auto t = r.find("time_distance_to_conveyer_end");
                if (contains(k, "Silo") && t != r.end() && t->is_number() && t->get<double>() > length.get<double>())
                    length = *t;
            });
            spdlog::debug("max time_distance_to_conveyer_end is {}", value_text(length));
            if (length.get<double>() < 5) {
                spdlog::debug("length_sec too small, overriding to 5");
                length = 5;
            }
            Record conveyer = {{"_type", "Conveyer"},          {"sink", field(bin, "sink")},
                               {"scale", field(bin, "scale")}, {"sig_start", field(bin, "sig_open")},
                               {"length_sec", length},         {"capacity", field(bin, "capacity")},
                               {"filling_delay", field(bin, "filling_delay")},
                               {"close_delay", field(bin, "close_delay")},
                               {"sig_requirement", field(bin, "sig_requirement")},
                               {"sig_is_granted", field(bin, "sig_is_granted")}};
            if (Record stop = field(bin, "sig_close"); !stop.is_null()) conveyer["sig_stop"] = stop;
            if (Record closed = field(bin, "sig_is_closed"); !closed.is_null()) conveyer["sig_is_not_running"] = closed;
            *bin = std::move(conveyer);
        }
        if (!bin || text_field(*bin, "_type") != "Conveyer") return;
        (*bin)["sig_fuse_malfunction"] = sig(di("I_WeighingCnvMalfunction"));
        const std::string scale = text_field(*bin, "scale");
        if (scale.empty()) return;
        // The legacy emptying check runs two seconds longer than the belt takes to empty.
        if (auto check = legacy_real(scale, "Check_Duration_Emptying_Weighing_Conveyer"))
            (*bin)["length_sec"] = *check - 2;
        if (auto delay = legacy_real(scale, "Delay_After_Stop_Of_Weighing_Conveyer")) (*bin)["filling_delay"] = *delay;
    }

    void conveyer1() {
        Record* conveyer = nodes_.find("Conveyer1");
        if (!conveyer) return;
        (*conveyer)["sig_fuse_malfunction"] = sig(di("I_CnvMalfunction"));
        (*conveyer)["length_sec"] = real_or_null(legacy_real("Miscellaneous", "Conveyer_Empty_Duration"));
        (*conveyer)["autostop_timeout"] = real_or_null(legacy_real("Miscellaneous", "Conveyer_Finish_Duration"));
    }

    void chute() {
        const Signal vibrator = do_("O_ChuteOfConcreteVibration"), extend = do_("O_ReductionOn");
        const Signal unextend = do_("O_ReductionOff"), extended = di("I_ReductionOn");
        if (!vibrator && !extend && !unextend && !extended) return;
        spdlog::debug("creating chute of concrete and plugging it after Mixer1");
        Record* mixer = nodes_.find("Mixer1");
        Record after_mixer = field(mixer, "sink");
        if (mixer) (*mixer)["sink"] = "Chute1";
        nodes_.add("Chute1", {{"_type", "Chute"},
                              {"sig_vibrator", sig(vibrator)},
                              {"sig_extend", sig(extend)},
                              {"sig_unextend", sig(unextend)},
                              {"sig_is_extended", sig(extended)},
                              {"sink", std::move(after_mixer)}});
    }

    void additional_water() {
        Signal valve = do_("O_WTRadditional");
        if (!valve) return;
        spdlog::debug("additional water found");
        Record& silo = nodes_.add("WaterAdditionalSilo", {{"_type", "Silo"}, {"sig_open", *valve}});
        Signal pulses = di("I_WTRadditional");
        if (!pulses) {
            spdlog::debug("additional water has no meter");
            silo["sink"] = "Mixer1";
            return;
        }
        spdlog::debug("adding flowmeter for additional water");
        silo["sink"] = "WaterAdditionalFlowmeter";
        nodes_.add("WaterAdditionalFlowmeter", {{"_type", "Flowmeter"},
                                                {"sink", "Mixer1"},
                                                {"sig_pulse", *pulses},
                                                {"pulse_coefficient", get_counter_coeff(settings_, *pulses)}});
    }

    NorvConfigParser base_;
    NorvConfigParser settings_;
    std::string parameters_ini_fn_;
    SiloToBin silo_to_bin_;
    RecordList nodes_;
    Record params_ = Record::object();
    std::unordered_map<std::string, long long> bins_;
};

}  // namespace

Record structure_from_base_ini_pre(const std::string& base_ini_fn, const std::string& parameters_ini_fn,
                                   const std::string& settings_ini_fn) {
    return Conversion(base_ini_fn, parameters_ini_fn, settings_ini_fn).run();
}

NodeMap structure_from_base_ini(const std::string& base_ini_fn, const std::string& parameters_ini_fn,
                                const std::string& settings_ini_fn, const NodeFactory& factory) {
    return add_sources(instances_from_dicts(structure_from_base_ini_pre(base_ini_fn, parameters_ini_fn, settings_ini_fn),
                                            factory));
}

}  // namespace plantlib
