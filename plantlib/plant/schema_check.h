// One value of a morva plant converted and checked by its entry in schema.hjson, as tevo's web
// save checks an operator's value; plantctl's import checks every row of a snapshot the same way.
// Entry fields, all optional: "type" ("int" by default, "float", "list"), "item" {"type"} for
// lists ("int" by default), "min" and "max" (inclusive, not applied to lists), "nullable" (yes
// unless false or 0).
#pragma once

#include "plantlib/text/record.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace plantlib {

// A schema entry that cannot be applied: not a map, or a bound that is not a number.
struct SchemaEntryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The entry describing a parameter of a node: "<node _type>:<parameter>", else "<parameter>";
// find(key) answers a const Record* or nullptr, so callers look up in whatever index they hold.
// nullptr when neither key is there (the parameter is then a nullable whole number).
template <class Find>
const Record* find_schema_entry(Find&& find, const Record& node, const std::string& subk) {
    const Record* entry = nullptr;
    if (node.is_object() && node.contains("_type") && node.at("_type").is_string())
        entry = find(node.at("_type").get<std::string>() + ":" + subk);
    if (!entry) entry = find(subk);
    return entry;
}

// The same lookup in the schema map itself; an empty entry when there is none. Throws
// SchemaEntryError for an entry that is not a map.
const Record& schema_entry(const Record& schema, const Record& node, const std::string& subk);

enum class SchemaOutcome { taken, not_converted, below_min, above_max };

struct SchemaCheck {
    SchemaOutcome outcome = SchemaOutcome::taken;
    Record value;        // the converted value, also outside the bounds; null for the empty value
                         // and for a text that did not convert
    std::string type;    // "int", "float", "list" or what the entry names
    std::string reason;  // why the text did not convert ("not a whole number", "item 2: ...")
    Record bound;        // the bound that failed
};

// Converts the text by the entry and checks its bounds. An absent or empty text is the empty
// value where the entry allows it; "float" refuses "nan", "inf" and numbers too large for a
// double; a list is cut at single blanks (two in a row leave an empty piece, which refuses the
// list). Logs nothing. Throws SchemaEntryError for a bound that is not a number.
SchemaCheck check_schema_value(const Record& entry, const std::string& subk, const std::optional<std::string>& v);

}  // namespace plantlib
