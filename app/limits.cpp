#include "app/limits.h"

#include "plantlib/map_builder.h"

#include "app/glo.h"
#include "app/node_sections.h"
#include "plantlib/captions.h"
#include "plantlib/ini.h"
#include "plantlib/number_text.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <string_view>
#include <vector>

namespace tevo {

using plantlib::MapBuilder;

namespace {

enum class Kind { whole, real };

// A converted value: whole or real, as a record so that 5 stays whole and 5.0 real.
struct Converted {
    bool ok = false;
    Record value;
};

}  // namespace

static std::vector<std::string> _split_fields(const std::string& value) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t semi = value.find(';', start);
        fields.push_back(value.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) return fields;
        start = semi + 1;
    }
}

static Kind _kind_of(std::string_view a, std::string_view b) {
    return a.find('.') != std::string_view::npos || b.find('.') != std::string_view::npos ? Kind::real
                                                                                            : Kind::whole;
}

static const char* _kind_name(Kind kind) { return kind == Kind::real ? "float" : "int"; }

// Surrounding blanks are ignored; a real must be finite, since "nan" or "inf" written into
// parameters.ini would make the next start of the plant fail.
static Converted _convert(std::string_view text, Kind kind) {
    if (kind == Kind::whole) {
        std::optional<long long> n = plantlib::parse_whole(text);
        if (!n) return {};
        return {true, Record(*n)};
    }
    std::optional<double> x = plantlib::parse_real(text);
    if (!x || !std::isfinite(*x)) return {};
    return {true, Record(*x)};
}

static bool _below(const Record& v, const Record& bound, Kind kind) {
    if (kind == Kind::whole) return v.get<long long>() < bound.get<long long>();
    return v.get<double>() < bound.get<double>();
}

std::optional<Record> limit_record(const std::string& kk, const std::string& value) {
    std::vector<std::string> fields = _split_fields(value);
    if (fields.size() < 2) return std::nullopt;
    Kind kind = _kind_of(fields[0], fields[1]);
    if (!_convert(fields[0], kind).ok || !_convert(fields[1], kind).ok) return std::nullopt;
    bool nullable = fields.size() > 2 && fields[2] == "_";
    Record lim = Record::object();
    lim["min"] = fields[0];
    lim["max"] = fields[1];
    lim["nullable"] = nullable;
    lim["title"] = plantlib::_(kk);
    lim["_lim_str"] = "(" + fields[0] + " - " + fields[1] + (nullable ? ", _)" : ")");
    return lim;
}

LimitsTable _load_all_limits_and_orders(const std::optional<std::string>& cfg_fn) {
    LimitsTable table;
    if (!cfg_fn) return table;
    plantlib::NorvConfigParser cfg(*cfg_fn);
    MapBuilder by_sec(table.limits_by_sec);
    MapBuilder orders(table.order_by_sec);
    for (const std::string& sec : cfg.sections()) {
        if (sec == "Main") continue;
        Record limits = Record::object();
        MapBuilder limit_records(limits);
        Record order = Record::array();
        for (const auto& [kk, value] : cfg.items(sec)) {
            std::optional<Record> lim = limit_record(kk, value);
            if (!lim) {
                spdlog::warn("{}: [{}] {}: malformed limits \"{}\", no limits apply", *cfg_fn, sec, kk, value);
                continue;
            }
            limit_records.set(kk, std::move(*lim));
            order.push_back(kk);
        }
        by_sec.set(sec, std::move(limits));
        orders.set(sec, std::move(order));
    }
    return table;
}

static std::string _typed_text(const Record& v) {
    if (v.is_string()) return v.get<std::string>();
    return plantlib::value_text(v);  // null is the empty text
}

// One parameter: where it goes (valid or not) and with which value.
static bool _check_one(const std::string& k, const std::string& kk, const std::string& text,
                       const Record* lim, Record& out) {
    bool nullable = true;
    Kind kind = text.find('.') != std::string::npos ? Kind::real : Kind::whole;
    if (!lim) {
        spdlog::warn("{}: {}: not in tevo.cfg, skipping range check", k, kk);
    } else {
        nullable = lim->at("nullable").get<bool>();
        kind = _kind_of(lim->at("min").get<std::string>(), lim->at("max").get<std::string>());
    }
    if (nullable && text.empty()) {
        out = nullptr;
        return true;
    }
    Converted c = _convert(text, kind);
    if (!c.ok) {
        spdlog::warn("{}: {}: unable to convert \"{}\" to {}", k, kk, text, _kind_name(kind));
        out = text;
        return false;
    }
    out = c.value;
    if (!lim) return true;
    const std::string& min_ = lim->at("min").get_ref<const std::string&>();
    const std::string& max_ = lim->at("max").get_ref<const std::string&>();
    Converted lo = _convert(min_, kind);
    Converted hi = _convert(max_, kind);
    if (!lo.ok || !hi.ok) return true;  // a hand-made table; the loader never keeps such bounds
    if (_below(c.value, lo.value, kind) || _below(hi.value, c.value, kind)) {
        spdlog::warn("{}: {}: \"{}\" out of range ({} - {})", k, kk, plantlib::value_text(c.value), min_, max_);
        return false;
    }
    return true;
}

Validation validate_params(const Record& values, const Record& limits_by_sec) {
    static const Record NO_LIMITS = Record::object();
    Validation result;
    MapBuilder valid(result.valid);
    MapBuilder invalid(result.invalid);
    for (const auto& [k, node] : values.items()) {
        std::optional<std::string> sec = _k_to_sec(k);
        const Record& limits =
            sec && limits_by_sec.contains(*sec) ? limits_by_sec.at(*sec) : NO_LIMITS;
        Record node_valid = Record::object();
        Record node_invalid = Record::object();
        MapBuilder valid_values(node_valid);
        MapBuilder invalid_values(node_invalid);
        for (const auto& [kk, typed] : node.items()) {
            auto found = limits.find(kk);
            const Record* lim = found == limits.end() ? nullptr : &*found;
            Record out;
            bool ok = _check_one(k, kk, _typed_text(typed), lim, out);
            (ok ? valid_values : invalid_values).set(kk, std::move(out));
        }
        if (!node_valid.empty()) valid.set(k, std::move(node_valid));
        if (!node_invalid.empty()) invalid.set(k, std::move(node_invalid));
    }
    return result;
}

Validation validate_params(const Record& values) { return validate_params(values, glo.limits_by_sec); }

}  // namespace tevo
