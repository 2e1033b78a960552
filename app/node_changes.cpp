#include "app/node_changes.h"

#include "plantlib/plant/captions.h"
#include "plantlib/records/dict_helpers.h"

#include <unordered_map>

namespace tevo {

Record typed_values(const std::vector<TypedField>& fields) {
    Record values = Record::object();
    Record::object_t& nodes = values.get_ref<Record::object_t&>();
    // An ordered map finds a key by linear scan: index the nodes once (by position, since the
    // map's storage moves as it grows) so a large plant stays linear.
    std::unordered_map<std::string, std::size_t> index;
    for (const TypedField& f : fields) {
        auto [found, added] = index.try_emplace(f.k, nodes.size());
        if (added) nodes.Container::emplace_back(f.k, Record::object());  // emplace would scan for the key
        (nodes.begin() + found->second)->second[f.kk] = decimal_point(f.text);
    }
    return values;
}

std::optional<std::pair<std::string, std::string>> first_invalid(const Record& invalid) {
    for (const auto& [k, names] : invalid.items()) {
        if (!names.is_object() || names.empty()) continue;
        return std::make_pair(k, names.begin().key());
    }
    return std::nullopt;
}

FieldsCheck check_fields(const std::vector<TypedField>& fields, const Record& limits_by_sec) {
    FieldsCheck result;
    result.checked = validate_params(typed_values(fields), limits_by_sec);
    // Index the refused nodes once: a quick dialog has a field per silo.
    std::unordered_map<std::string, const Record*> reasons_of;
    for (const auto& [k, names] : result.checked.reasons.items()) reasons_of.emplace(k, &names);
    std::optional<std::pair<std::string, std::string>> first = first_invalid(result.checked.invalid);
    result.reasons.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TypedField& f = fields[i];
        auto node = reasons_of.find(f.k);
        const Record* names = node == reasons_of.end() ? nullptr : node->second;
        auto reason = names ? names->find(f.kk) : Record::const_iterator();
        result.reasons.push_back(names && reason != names->end() ? reason->get<std::string>() : std::string());
        if (first && !result.first_refused && first->first == f.k && first->second == f.kk) result.first_refused = i;
    }
    return result;
}

std::vector<std::string> stored_value_reasons(const std::vector<TypedField>& fields, const Record& limits_by_sec) {
    std::vector<std::string> reasons;
    reasons.reserve(fields.size());
    for (const TypedField& f : fields) reasons.push_back(refusal_reason(f.k, f.kk, f.text, limits_by_sec));
    return reasons;
}

Record node_values(const Record& params, const std::string& k) {
    if (!params.is_object()) return Record::object();
    auto found = params.find(k);
    if (found == params.end() || !found->is_object()) return Record::object();
    return *found;
}

std::vector<Change> changed_values(const Record& current, const Record& accepted) {
    std::vector<Change> changes;
    for (const auto& [kk, new_v] : accepted.items()) {
        Record old_v = current.is_object() ? current.value(kk, Record()) : Record();
        if (plantlib::same_value(old_v, new_v)) continue;
        changes.push_back({kk, old_v, new_v});
    }
    return changes;
}

static std::string _shown(const Record& v) {
    return v.is_null() ? "empty" : plantlib::value_text(v);
}

std::string change_text(const Change& c) {
    return "changed " + c.kk + " from " + _shown(c.old_v) + " to " + _shown(c.new_v);
}

Record with_changes(const Record& params, const std::string& k, const std::vector<Change>& changes) {
    Record node = node_values(params, k);
    for (const Change& c : changes) node[c.kk] = c.new_v;
    Record update = Record::object();
    update[k] = std::move(node);
    return with_values(params, update);
}

Record with_values(const Record& params, const Record& valid) {
    static const Record EMPTY = Record::object();
    return plantlib::merge_deep(params.is_null() ? EMPTY : params, valid);
}

std::string save_status_text(bool last_ok, std::string_view last_error) {
    if (last_ok) return "";
    std::string_view reason = last_error.substr(0, last_error.find('\n'));
    // A description starts with the failure's kind (std::filesystem::filesystem_error: ...),
    // which tells the operator nothing and would push the reason out of the line.
    std::size_t colon = reason.find(": ");
    if (colon != std::string_view::npos && reason.substr(0, colon).find(' ') == std::string_view::npos)
        reason.remove_prefix(colon + 2);
    return plantlib::caption_or("Saving_Failed", "saving failed") + ": " +
           (reason.empty() ? plantlib::caption_or("Unknown_Failure", "unknown failure") : std::string(reason));
}

}  // namespace tevo

namespace tevo {

static std::string _names(const Record& changes) {
    std::string names;
    for (auto node = changes.begin(); changes.is_object() && node != changes.end(); ++node)
        for (auto v = node->begin(); node->is_object() && v != node->end(); ++v)
            names += (names.empty() ? "" : ", ") + node.key() + "." + v.key();
    return names;
}

std::string save_status_text(const SaveReport& report) {
    if (!report.last_ok) {
        std::string text = save_status_text(false, report.last_error);
        std::string names = _names(report.unsaved);
        if (!names.empty()) text += "; " + caption_or("Not_Saved", "not saved") + ": " + names;
        return text;
    }
    if (report.rescued.empty()) return "";
    std::string names;
    for (const std::string& n : report.rescued) names += (names.empty() ? "" : ", ") + n;
    return caption_or("Saved_Now", "saved now") + ": " + names;
}

}  // namespace tevo
