#include "plantlib/plant/parameters_ini.h"

#include "plantlib/plant/node_keys.h"
#include "plantlib/plant/parameter_file.h"
#include "plantlib/system/platform.h"
#include "plantlib/system/safe_replace.h"
#include "plantlib/text/ini.h"
#include "plantlib/text/map_builder.h"
#include "plantlib/text/number_text.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace plantlib {

static std::vector<std::string> _split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t pos; (pos = s.find(sep, start)) != std::string::npos; start = pos + 1)
        parts.push_back(s.substr(start, pos - start));
    parts.push_back(s.substr(start));
    return parts;
}

static long long _legacy_number(const std::string& part, std::size_t skip, const std::string& sec,
                                const std::string& fn) {
    std::optional<long long> n = parse_whole(std::string_view(part).substr(skip));
    if (!n) throw ParametersError("no whole number in legacy section name [" + sec + "] in " + fn);
    return *n;
}

// The node key a section stands for; nullopt for "General" and for a legacy silo section that
// silo_to_bin says belongs to another bin.
static std::optional<std::string> _section_node_key(const std::string& sec, const SiloToBin* silo_to_bin,
                                                    const std::string& fn) {
    if (sec == "General") return std::nullopt;
    std::size_t bin_at = sec.find("_Bin");
    if (bin_at != std::string::npos && sec.find("_Silo", bin_at + 1) != std::string::npos) {
        std::vector<std::string> parts = _split(sec, '_');
        if (parts.size() != 3) throw ParametersError("malformed legacy section name [" + sec + "] in " + fn);
        long long bin = _legacy_number(parts[1], 3, sec, fn);
        long long silo = _legacy_number(parts[2], 4, sec, fn);
        if (silo_to_bin && !silo_to_bin->empty()) {
            auto it = silo_to_bin->find({parts[0], silo});
            if (it == silo_to_bin->end() || it->second != bin) return std::nullopt;
        }
        return parts[0] + "Silo" + std::to_string(silo);
    }
    if (sec == "Lift") return "Lift1";
    if (sec == "Mixer") return "Mixer1";
    std::string k;
    for (char c : sec)
        if (c != '_') k += c;
    return k;
}

static bool _is_decimal_real(std::string_view t) {
    std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    // parse_real also takes the words inf and nan, which are no numbers in this file.
    return i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.');
}

// A set read here must be one the save can write back: a node key that the writer cannot name a
// section after would make every later save fail, and the operator's changes with it.
static void _check_node_key(const std::string& k, const std::string& sec, const std::string& fn) {
    if (k.empty()) throw ParametersError("section [" + sec + "] in " + fn + " names no node");
    try {
        get_index(k);
    } catch (const std::out_of_range&) {
        throw ParametersError("node number too large in section [" + sec + "] in " + fn);
    }
}

static bool _looks_whole(std::string_view t) {
    std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    return i < t.size() && t.find_first_not_of("0123456789", i) == std::string_view::npos;
}

static Record _value_of_text(const std::string& text, const std::string& sec, const std::string& key,
                             const std::string& fn) {
    if (text.empty()) return nullptr;
    if (text.find('.') != std::string::npos) {
        std::optional<double> v = _is_decimal_real(text) ? parse_real(text) : std::nullopt;
        if (v && std::isfinite(*v)) return *v;
        if (v) throw ParametersError("value " + text + " of " + key + " in [" + sec + "] in " + fn + " is too large");
    } else if (std::optional<long long> n = parse_whole(text)) {
        return *n;
    } else if (_looks_whole(text)) {
        throw ParametersError("value " + text + " of " + key + " in [" + sec + "] in " + fn + " is too large");
    }
    throw ParametersError("value " + text + " of " + key + " in [" + sec + "] in " + fn + " is not a number");
}

static Record _parameters_of(const NorvConfigParser& ini, const std::string& fn,
                             const std::optional<SiloToBin>& silo_to_bin) {
    const SiloToBin* map = silo_to_bin ? &*silo_to_bin : nullptr;
    Record params = Record::object();
    MapBuilder nodes(params);
    for (const std::string& sec : ini.sections()) {
        std::optional<std::string> k = _section_node_key(sec, map, fn);
        if (!k) continue;
        _check_node_key(*k, sec, fn);
        Record node = Record::object();
        MapBuilder values(node);
        for (const auto& [key, text] : ini.items(sec)) values.set(key, _value_of_text(text, sec, key, fn));
        nodes.set(*k, std::move(node));
    }
    return params;
}

Record parameters_from_ini_f(const std::string& fn, const std::optional<SiloToBin>& silo_to_bin) {
    return _parameters_of(NorvConfigParser(fn), fn, silo_to_bin);
}

static long long _changes_of(const NorvConfigParser& ini) { return ini.getint("General", "Changes", 0LL).value_or(0); }

ParametersAndCounter parameters_and_counter_from_ini_f(const std::string& fn,
                                                       const std::optional<SiloToBin>& silo_to_bin) {
    NorvConfigParser ini(fn);
    return {_parameters_of(ini, fn, silo_to_bin), _changes_of(ini)};
}

std::optional<std::string> calc_legacy_section(const std::string& k, const SiloToBin& silo_to_bin) {
    std::optional<std::string> kind = get_node_type(k);
    if (!kind) return std::nullopt;
    if (*kind == "Lift" || *kind == "Miscellaneous" || *kind == "Mixer") return *kind;
    std::optional<std::string> material = get_material(k);
    std::optional<long long> n = get_index(k);
    if (!material || !n) return std::nullopt;
    std::string number = std::to_string(*n);
    if (*kind == "Bin") return *material + "_Bin" + number;
    if (*kind == "Scale") return *material + "_Scale" + number;
    auto it = silo_to_bin.find({*material, *n});
    if (it == silo_to_bin.end()) return std::nullopt;
    return *material + "_Bin" + std::to_string(it->second) + "_Silo" + number;
}

// The positional text of a finite real, with the same digits as number_text: an exponent form
// without a point ("1e-05") would read back as a malformed whole number.
static std::string _positional(double v) {
    std::string t = number_text(v);
    std::size_t e = t.find('e');
    if (e == std::string::npos) return t;
    std::string sign = t[0] == '-' ? "-" : "";
    std::string mantissa = t.substr(sign.size(), e - sign.size());
    long long exponent = *parse_whole(std::string_view(t).substr(e + 1));
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    long long before_point = exponent + 1;  // digits before the decimal point
    long long n = static_cast<long long>(digits.size());
    if (before_point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-before_point), '0') + digits;
    if (before_point >= n) return sign + digits + std::string(static_cast<std::size_t>(before_point - n), '0') + ".0";
    return sign + digits.substr(0, before_point) + "." + digits.substr(before_point);
}

// A value's text as the file gets it, refusing what would not read back as the same value.
static Record _file_value(const Record& v, const std::string& k, const std::string& key, const std::string& fn) {
    auto refuse = [&](const std::string& why) {
        return ParametersError("cannot write " + key + " of " + k + " into " + fn + ": " + why);
    };
    if (v.is_null() || v.is_number_integer()) return v;
    if (!v.is_number_float()) throw refuse("a " + std::string(v.type_name()) + " is not a number");
    double d = v.get<double>();
    if (!std::isfinite(d)) throw refuse(number_text(d) + " is not a finite number");
    return _positional(d);
}

// The file's bytes; every value and name is checked before anything touches the disk.
static std::string _parameters_ini_bytes(const Record& values, long long changes, const std::string& fn,
                                         const SiloToBin& silo_to_bin) {
    if (!values.is_object()) throw ParametersError("cannot write into " + fn + ": the parameter set is no map");
    NorvConfigParser doc;
    doc.add_section("General");
    doc.set("General", "Changes", changes + 1);
    std::unordered_set<std::string> added;
    for (const auto& [k, node] : values.items()) {
        if (!node.is_object()) throw ParametersError("cannot write " + k + " into " + fn + ": no parameter map");
        // The node's own section must read back as the node: a key such as "Lift" (which a
        // section [Lift_] reads as) would come back as Lift1, its values moved to another node.
        std::optional<std::string> back = _section_node_key(k, &silo_to_bin, fn);
        if (back != k)
            throw ParametersError("cannot write " + k + " into " + fn + ": a section [" + k + "] reads back as " +
                                  (back ? "node " + *back : std::string("no node")));
        std::vector<std::pair<std::string, Record>> texts;
        for (const auto& [key, v] : node.items()) texts.emplace_back(key, _file_value(v, k, key, fn));
        std::vector<std::string> sections;
        // A legacy name is written only for the node that reading maps it back to, so with several
        // mixers the legacy "Mixer" carries Mixer1's values, which older readers take as the mixer's.
        std::optional<std::string> legacy = calc_legacy_section(k, silo_to_bin);
        if (legacy && *legacy != k && _section_node_key(*legacy, &silo_to_bin, fn) == k) sections.push_back(*legacy);
        sections.push_back(k);
        for (const std::string& sec : sections) {
            if (added.insert(sec).second) doc.add_section(sec);
            for (const auto& [key, text] : texts) doc.set(sec, key, text);
        }
    }
    try {
        return doc.to_bytes();
    } catch (const EncodeError& e) {
        throw EncodeError(std::string(e.what()) + ", writing " + fn);
    }
}

static long long _changes_in(const std::string& fn) { return _changes_of(NorvConfigParser(fn)); }

void parameters_to_ini_f(const Record& values, const std::string& fn, const SiloToBin& silo_to_bin) {
    // The counter read and the file replaced in one turn among the file's writers.
    platform::FileLock lock(fn, PARAMETER_LOCK_WAIT);
    safe_replace(fs::path(fn), _parameters_ini_bytes(values, _changes_in(fn), fn, silo_to_bin));
}

void _save_data(const Record& values, const std::string& fn, const SiloToBin& silo_to_bin) {
    _save_data(values, fn, silo_to_bin, std::nullopt);
}

long long _save_data(const Record& values, const std::string& fn, const SiloToBin& silo_to_bin,
                     std::optional<long long> previous_changes) {
    spdlog::info("saving changes to {}", fn);
    const fs::path target = replacement_target(fn);
    // A missing file is a failure, not a fresh start of the counter.
    if (!fs::is_regular_file(target)) throw fs::filesystem_error("cannot save changes to", target,
                                                                 std::make_error_code(std::errc::no_such_file_or_directory));
    const long long changes = previous_changes ? *previous_changes : _changes_in(target.string());
    std::string bytes = _parameters_ini_bytes(values, changes, fn, silo_to_bin);
    fs::path sibling = target;
    sibling += "_";
    safe_replace(target, sibling, bytes);
    return changes + 1;
}

}  // namespace plantlib
