#include "app/limits.h"

#include "app/glo.h"
#include "plantlib/plant/captions.h"
#include "plantlib/plant/limits_file.h"
#include "plantlib/text/map_builder.h"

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

using plantlib::LimitCheck;
using plantlib::LimitOutcome;

static const Record* _limit_of(const std::string& k, const std::string& kk, const Record& limits_by_sec) {
    return plantlib::limit_in(plantlib::section_limits(k, limits_by_sec), kk);
}

static void _log_refusal(const std::string& k, const std::string& kk, const std::string& text, const LimitCheck& c,
                         const Record* lim) {
    switch (c.outcome) {
    case LimitOutcome::taken:
        return;
    case LimitOutcome::unreadable:
        spdlog::warn("{}: {}: \"{}\" refused, {}", k, kk, text, plantlib::limit_refusal_reason(c, text, lim));
        return;
    case LimitOutcome::not_converted:
        spdlog::warn("{}: {}: unable to convert \"{}\" to {}", k, kk, text, plantlib::limit_kind_name(c.kind));
        return;
    case LimitOutcome::out_of_range:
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
        const Record* section_limits = plantlib::section_limits(k, limits_by_sec);
        Record node_valid = Record::object();
        Record node_invalid = Record::object();
        Record node_reasons = Record::object();
        MapBuilder valid_values(node_valid);
        MapBuilder invalid_values(node_invalid);
        MapBuilder reason_texts(node_reasons);
        for (const auto& [kk, typed] : node.items()) {
            const Record* lim = plantlib::limit_in(section_limits, kk);
            if (!lim) spdlog::warn("{}: {}: not in tevo.cfg, skipping range check", k, kk);
            std::string text = _typed_text(typed);
            LimitCheck c = plantlib::check_limit_value(text, lim);
            if (c.outcome == LimitOutcome::taken) {
                valid_values.set(kk, std::move(c.value));
                continue;
            }
            _log_refusal(k, kk, text, c, lim);
            reason_texts.set(kk, plantlib::limit_refusal_reason(c, text, lim));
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
    return plantlib::limit_refusal_reason(plantlib::check_limit_value(text, lim), text, lim);
}

std::string limits_text(const std::string& k, const std::string& kk, const Record& limits_by_sec) {
    const Record* lim = _limit_of(k, kk, limits_by_sec);
    return lim ? lim->value("_lim_str", std::string()) : std::string();
}

}  // namespace tevo
