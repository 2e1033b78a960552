#include "app/limits.h"

#include "app/glo.h"
#include "app/node_sections.h"
#include "plantlib/captions.h"
#include "plantlib/limits_file.h"
#include "plantlib/map_builder.h"

#include <spdlog/spdlog.h>

#include <string_view>

namespace tevo {

using plantlib::LimitKind;
using plantlib::MapBuilder;

LimitsTable _load_all_limits_and_orders(const std::optional<std::string>& cfg_fn) {
    plantlib::LimitsFile file = plantlib::read_limits_file(cfg_fn);
    for (const plantlib::MalformedLimit& m : file.malformed)
        spdlog::error("{}: line {}: \"{}\", {}; every value for it is refused",
                      plantlib::unreadable_limits_text(m.section, m.key, *cfg_fn), m.line, m.value, m.reason);
    return {std::move(file.limits_by_sec), std::move(file.order_by_sec)};
}

namespace {

enum class Outcome { taken, not_converted, out_of_range, unreadable };

// One value checked against its limit record (or none): where it goes and with which value.
struct Check {
    Outcome outcome = Outcome::taken;
    Record value;  // the converted number, null for an empty value, the text when it failed
    LimitKind kind = LimitKind::whole;
};

}  // namespace

// The limits of the node's section; nullptr for a key without a section or a section the file
// lacks.
static const Record* _section_limits(const std::string& k, const Record& limits_by_sec) {
    std::optional<std::string> sec = _k_to_sec(k);
    if (!sec) return nullptr;
    auto limits = limits_by_sec.find(*sec);
    return limits == limits_by_sec.end() || !limits->is_object() ? nullptr : &*limits;
}

static const Record* _limit_in(const Record* section_limits, const std::string& kk) {
    if (!section_limits) return nullptr;
    auto lim = section_limits->find(kk);
    return lim == section_limits->end() ? nullptr : &*lim;
}

static const Record* _limit_of(const std::string& k, const std::string& kk, const Record& limits_by_sec) {
    return _limit_in(_section_limits(k, limits_by_sec), kk);
}

static bool _below(const Record& v, const Record& bound, LimitKind kind) {
    if (kind == LimitKind::whole) return v.get<long long>() < bound.get<long long>();
    return v.get<double>() < bound.get<double>();
}

static Check _check(const std::string& text, const Record* lim) {
    if (lim && lim->contains("_error")) return {Outcome::unreadable, text};
    bool nullable = true;
    LimitKind kind = text.find('.') != std::string::npos ? LimitKind::real : LimitKind::whole;
    if (lim) {
        nullable = lim->at("nullable").get<bool>();
        kind = plantlib::limit_kind(lim->at("min").get<std::string>(), lim->at("max").get<std::string>());
    }
    if (nullable && text.empty()) return {Outcome::taken, nullptr, kind};
    std::optional<Record> value = plantlib::limit_number(text, kind);
    if (!value) return {Outcome::not_converted, text, kind};
    if (!lim) return {Outcome::taken, *value, kind};
    std::optional<Record> lo = plantlib::limit_number(lim->at("min").get<std::string>(), kind);
    std::optional<Record> hi = plantlib::limit_number(lim->at("max").get<std::string>(), kind);
    // Bounds that do not convert come only from a table made by hand (the loader marks such
    // entries): nothing can be proven in range, so nothing is.
    if (!lo || !hi) return {Outcome::unreadable, text, kind};
    if (_below(*value, *lo, kind) || _below(*hi, *value, kind)) return {Outcome::out_of_range, *value, kind};
    return {Outcome::taken, *value, kind};
}

// The plant's caption of the word, or the plain words without one.
static std::string _caption_or(const char* word, const char* plain) {
    std::string caption = plantlib::_(word);
    return caption.empty() || caption == word ? plain : caption;
}

static std::string _range_of(const Record& lim) {
    return "(" + lim.at("min").get<std::string>() + " - " + lim.at("max").get<std::string>() + ")";
}

static std::string _reason(const Check& c, const std::string& text, const Record* lim) {
    switch (c.outcome) {
    case Outcome::taken:
        return "";
    case Outcome::unreadable:
        return lim && lim->contains("_error") ? lim->at("_error").get<std::string>()
                                              : _caption_or("Unreadable_Limits", "limits cannot be read");
    case Outcome::out_of_range:
        return _caption_or("Out_Of_Range", "out of range") + " " + _range_of(*lim);
    case Outcome::not_converted:
        if (text.empty()) return _caption_or("May_Not_Be_Empty", "may not be empty");
        return c.kind == LimitKind::whole ? _caption_or("Not_A_Whole_Number", "not a whole number")
                                          : _caption_or("Not_A_Number", "not a number");
    }
    return "";
}

static void _log_refusal(const std::string& k, const std::string& kk, const std::string& text, const Check& c,
                         const Record* lim) {
    switch (c.outcome) {
    case Outcome::taken:
        return;
    case Outcome::unreadable:
        spdlog::warn("{}: {}: \"{}\" refused, {}", k, kk, text, _reason(c, text, lim));
        return;
    case Outcome::not_converted:
        spdlog::warn("{}: {}: unable to convert \"{}\" to {}", k, kk, text, plantlib::limit_kind_name(c.kind));
        return;
    case Outcome::out_of_range:
        spdlog::warn("{}: {}: \"{}\" out of range ({} - {})", k, kk, plantlib::value_text(c.value),
                     lim->at("min").get_ref<const std::string&>(), lim->at("max").get_ref<const std::string&>());
        return;
    }
}

static std::string _typed_text(const Record& v) {
    if (v.is_string()) return v.get<std::string>();
    return plantlib::value_text(v);  // null is the empty text
}

Validation validate_params(const Record& values, const Record& limits_by_sec) {
    Validation result;
    MapBuilder valid(result.valid);
    MapBuilder invalid(result.invalid);
    MapBuilder reasons(result.reasons);
    for (const auto& [k, node] : values.items()) {
        const Record* section_limits = _section_limits(k, limits_by_sec);
        Record node_valid = Record::object();
        Record node_invalid = Record::object();
        Record node_reasons = Record::object();
        MapBuilder valid_values(node_valid);
        MapBuilder invalid_values(node_invalid);
        MapBuilder reason_texts(node_reasons);
        for (const auto& [kk, typed] : node.items()) {
            const Record* lim = _limit_in(section_limits, kk);
            if (!lim) spdlog::warn("{}: {}: not in tevo.cfg, skipping range check", k, kk);
            std::string text = _typed_text(typed);
            Check c = _check(text, lim);
            if (c.outcome == Outcome::taken) {
                valid_values.set(kk, std::move(c.value));
                continue;
            }
            _log_refusal(k, kk, text, c, lim);
            reason_texts.set(kk, _reason(c, text, lim));
            invalid_values.set(kk, std::move(c.value));
        }
        if (!node_valid.empty()) valid.set(k, std::move(node_valid));
        if (!node_invalid.empty()) {
            invalid.set(k, std::move(node_invalid));
            reasons.set(k, std::move(node_reasons));
        }
    }
    return result;
}

Validation validate_params(const Record& values) { return validate_params(values, glo.limits_by_sec); }

std::string refusal_reason(const std::string& k, const std::string& kk, const std::string& text,
                           const Record& limits_by_sec) {
    const Record* lim = _limit_of(k, kk, limits_by_sec);
    return _reason(_check(text, lim), text, lim);
}

std::string limits_text(const std::string& k, const std::string& kk, const Record& limits_by_sec) {
    const Record* lim = _limit_of(k, kk, limits_by_sec);
    return lim ? lim->value("_lim_str", std::string()) : std::string();
}

}  // namespace tevo
