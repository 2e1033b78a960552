#include "plantlib/plant/limits_file.h"

#include "plantlib/plant/captions.h"
#include "plantlib/plant/node_sections.h"
#include "plantlib/text/ini.h"
#include "plantlib/text/map_builder.h"
#include "plantlib/text/number_text.h"

#include <cmath>

namespace plantlib {

LimitKind limit_kind(std::string_view min, std::string_view max) {
    return min.find('.') != std::string_view::npos || max.find('.') != std::string_view::npos ? LimitKind::real
                                                                                               : LimitKind::whole;
}

const char* limit_kind_name(LimitKind kind) { return kind == LimitKind::real ? "float" : "int"; }

std::optional<Record> limit_number(std::string_view text, LimitKind kind) {
    if (kind == LimitKind::whole) {
        std::optional<long long> n = parse_whole(text);
        return n ? std::optional<Record>(Record(*n)) : std::nullopt;
    }
    std::optional<double> x = parse_real(text);
    if (!x || !std::isfinite(*x)) return std::nullopt;
    // A typed -0 is the value 0: the plant's files should not carry a sign no one meant.
    return Record(*x == 0 ? 0.0 : *x);
}

std::string unreadable_limits_text(std::string_view section, std::string_view key, std::string_view cfg_fn) {
    return "limits of " + std::string(section) + " " + std::string(key) + " in " + std::string(cfg_fn) +
           " cannot be read";
}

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

// Why the entry cannot be read; empty when it can.
static std::string _fault(const std::vector<std::string>& fields) {
    if (fields.size() < 2) return "fewer than two fields";
    LimitKind kind = limit_kind(fields[0], fields[1]);
    const char* kind_words = kind == LimitKind::real ? "real number" : "whole number";
    if (!limit_number(fields[0], kind)) return "the lower bound \"" + fields[0] + "\" is no " + kind_words;
    if (!limit_number(fields[1], kind)) return "the upper bound \"" + fields[1] + "\" is no " + kind_words;
    return "";
}

static Record _limit_record(const std::string& kk, const std::string& value, const std::vector<std::string>& fields,
                            const std::string& error) {
    bool nullable = error.empty() && fields.size() > 2 && fields[2] == "_";
    Record lim = Record::object();
    lim["min"] = fields[0];
    lim["max"] = fields.size() > 1 ? fields[1] : "";
    lim["nullable"] = nullable;
    lim["title"] = _(kk);
    // A malformed entry shows what the file says, so the operator can tell the technician.
    lim["_lim_str"] = fields.size() < 2 ? "(" + value + ")"
                                        : "(" + fields[0] + " - " + fields[1] + (nullable ? ", _)" : ")");
    if (!error.empty()) lim["_error"] = error;
    return lim;
}

LimitsFile read_limits_file(const std::optional<std::string>& cfg_fn) {
    LimitsFile file;
    if (!cfg_fn) return file;
    NorvConfigParser cfg(*cfg_fn);
    MapBuilder by_sec(file.limits_by_sec);
    MapBuilder orders(file.order_by_sec);
    for (const std::string& sec : cfg.sections()) {
        if (sec == "Main") continue;
        Record limits = Record::object();
        MapBuilder limit_records(limits);
        Record order = Record::array();
        for (const auto& [kk, value] : cfg.items(sec)) {
            std::vector<std::string> fields = _split_fields(value);
            std::string fault = _fault(fields);
            std::string error;
            if (!fault.empty()) {
                error = unreadable_limits_text(sec, kk, *cfg_fn);
                file.malformed.push_back({sec, kk, value, cfg.line_of(sec, kk).value_or(0), fault});
            }
            limit_records.set(kk, _limit_record(kk, value, fields, error));
            order.push_back(kk);
        }
        by_sec.set(sec, std::move(limits));
        orders.set(sec, std::move(order));
    }
    return file;
}

const Record* section_limits(std::string_view k, const Record& limits_by_sec) {
    std::optional<std::string> sec = _k_to_sec(k);
    if (!sec) return nullptr;
    auto limits = limits_by_sec.find(*sec);
    return limits == limits_by_sec.end() || !limits->is_object() ? nullptr : &*limits;
}

const Record* limit_in(const Record* section_limits, const std::string& kk) {
    if (!section_limits) return nullptr;
    auto lim = section_limits->find(kk);
    return lim == section_limits->end() ? nullptr : &*lim;
}

static bool _below(const Record& v, const Record& bound, LimitKind kind) {
    if (kind == LimitKind::whole) return v.get<long long>() < bound.get<long long>();
    return v.get<double>() < bound.get<double>();
}

LimitCheck check_limit_value(const std::string& text, const Record* lim) {
    if (lim && lim->contains("_error")) return {LimitOutcome::unreadable, text};
    bool nullable = true;
    LimitKind kind = text.find('.') != std::string::npos ? LimitKind::real : LimitKind::whole;
    if (lim) {
        nullable = lim->at("nullable").get<bool>();
        kind = limit_kind(lim->at("min").get<std::string>(), lim->at("max").get<std::string>());
    }
    if (nullable && text.empty()) return {LimitOutcome::taken, nullptr, kind};
    std::optional<Record> value = limit_number(text, kind);
    if (!value) return {LimitOutcome::not_converted, text, kind};
    if (!lim) return {LimitOutcome::taken, *value, kind};
    std::optional<Record> lo = limit_number(lim->at("min").get<std::string>(), kind);
    std::optional<Record> hi = limit_number(lim->at("max").get<std::string>(), kind);
    // Bounds that do not convert come only from a table made by hand (the loader marks such
    // entries): nothing can be proven in range, so nothing is.
    if (!lo || !hi) return {LimitOutcome::unreadable, text, kind};
    if (_below(*value, *lo, kind) || _below(*hi, *value, kind)) return {LimitOutcome::out_of_range, *value, kind};
    return {LimitOutcome::taken, *value, kind};
}

static std::string _range_of(const Record& lim) {
    return "(" + lim.at("min").get<std::string>() + " - " + lim.at("max").get<std::string>() + ")";
}

std::string limit_refusal_reason(const LimitCheck& c, const std::string& text, const Record* lim) {
    switch (c.outcome) {
    case LimitOutcome::taken:
        return "";
    case LimitOutcome::unreadable:
        return lim && lim->contains("_error") ? lim->at("_error").get<std::string>()
                                              : caption_or("Unreadable_Limits", "limits cannot be read");
    case LimitOutcome::out_of_range:
        return caption_or("Out_Of_Range", "out of range") + " " + _range_of(*lim);
    case LimitOutcome::not_converted:
        if (text.empty()) return caption_or("May_Not_Be_Empty", "may not be empty");
        return c.kind == LimitKind::whole ? caption_or("Not_A_Whole_Number", "not a whole number")
                                          : caption_or("Not_A_Number", "not a number");
    }
    return "";
}

}  // namespace plantlib
