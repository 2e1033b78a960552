// What the desktop windows decide about the values an operator typed: the texts handed to
// validation, the field to point at when some are refused and what each refused field says,
// which accepted values are changes, the new parameter set they make, and what the status line
// says of the saves. No widgets here, so every rule is tested on records alone.
#pragma once

#include "app/glo.h"
#include "app/limits.h"
#include "plantlib/text/number_text.h"
#include "plantlib/text/record.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevo {

using plantlib::Record;

using plantlib::decimal_point;

// One line edit of a window: the node key and parameter name it edits, and its text as typed.
struct TypedField {
    std::string k;
    std::string kk;
    std::string text;
};

// node key -> parameter name -> text with decimal points, for validation. A node keeps the
// place of its first field, so fields of one node spread over several boxes come together.
Record typed_values(const std::vector<TypedField>& fields);

// The field to select when validation refused some: the first parameter of the first node in
// the invalid map, which keeps the order of the typed values (nodes first, then parameters);
// nullopt when nothing was refused.
std::optional<std::pair<std::string, std::string>> first_invalid(const Record& invalid);

// What OK decides about a window's fields: the validation of their texts, each field's reason
// beside it ("" for a field that passed), and the field to select and focus.
struct FieldsCheck {
    Validation checked;
    std::vector<std::string> reasons;          // one per field, in the fields' order
    std::optional<std::size_t> first_refused;  // index of first_invalid's field; nullopt: all valid
};
// Validates typed_values(fields) against limits_by_sec (which logs why it refused).
FieldsCheck check_fields(const std::vector<TypedField>& fields, const Record& limits_by_sec);

// What each field says when its window opens: why its stored text would be refused, so that a
// value already out of range is marked before OK meets it; "" for one that would pass. One per
// field, in order. Logs nothing.
std::vector<std::string> stored_value_reasons(const std::vector<TypedField>& fields, const Record& limits_by_sec);

// The node's map of parameter name -> value in the parameter set, copied; an empty map when
// the set is absent (null) or holds nothing for the node.
Record node_values(const Record& params, const std::string& k);

struct Change {
    std::string kk;
    Record old_v;  // null: the node had no value
    Record new_v;  // null: the field was left empty
};

// The accepted values that differ from the current ones, in the order of accepted. Numbers
// compare by value (5 equals 5.0); an empty value equals only an empty value; a name the current
// map lacks counts as empty.
std::vector<Change> changed_values(const Record& current, const Record& accepted);

// The log line of a change: "changed Volume from 2.5 to 3.0"; an empty value reads "empty".
std::string change_text(const Change& c);

// A new parameter set: params (null counts as empty) with the node's current map, changes set,
// merged in by merge_deep. params itself is not touched. Throws what merge_deep throws.
Record with_changes(const Record& params, const std::string& k, const std::vector<Change>& changes);

// A new parameter set: params (null counts as empty) merged deep with valid, node key ->
// parameter name -> value. Throws what merge_deep throws.
Record with_values(const Record& params, const Record& valid);

// The windows' status line: empty while the last save succeeded (or before the first one);
// while the last one failed, "saving failed: " and the first line of the failure's description
// (as plantlib::describe_exception writes it) without the failure's kind.
std::string save_status_text(bool last_ok, std::string_view last_error);

// The status line from the worker's report: after a failure the above, then the plant's caption
// of "Not_Saved" ("not saved") and every value the failed saves left unwritten
// ("AggregateSilo1.Humidity_Theoretical"); after the save that wrote such values, the caption of
// "Saved_Now" ("saved now") and those values; else empty.
std::string save_status_text(const SaveReport& report);

}  // namespace tevo
