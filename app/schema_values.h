// The values of a morva plant as the web pages show and change them: parameters.hjson read with
// the type, bounds, unit and hint of every parameter from schema.hjson, the node names from the
// structure and the material names from the placement file; one value at a time converted,
// checked and written back.
//
// parameters.hjson is read anew on every call (another program may change it at any time); a
// save holds the file's cross-process lock from its read to its journal record, so concurrent
// saves of different values all land, whichever program makes them. The file is
// always rewritten whole through a sibling, fsynced and renamed over it; the order of nodes and
// of parameters is kept, comments and layout are not.
//
// Schema lookup for a parameter of a node: the entry "<node _type>:<parameter>", else the entry
// "<parameter>", else an empty entry (a nullable whole number without bounds). Entry fields,
// all optional: "type" ("int" by default, "float", "list"), "item" {"type"} for lists ("int" by
// default), "min" and "max" (inclusive), "unit", "hint", "nullable" (yes unless false or 0).
#pragma once

#include "plantlib/text/record.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace tevo {

using plantlib::Record;

// What the web mode lacks to answer: no structure or no schema in use, a node key the structure
// or parameters.hjson does not hold, a file that does not hold a map of node maps, a schema
// entry that is not a map or whose bound is not a number. Not a refused value: refusals are
// answered as data.
struct SchemaValuesError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The files and records the operations read. The pointers must outlive the call.
struct SchemaPlant {
    const Record* stru = nullptr;    // the annotated structure; null: the plant has none
    const Record* schema = nullptr;  // null: no schema.hjson was loaded
    std::optional<std::string> parameters_hjson_fn;
    std::string placement_ini_fn;
};

// The shared state's structure, schema and file names.
SchemaPlant glo_schema_plant();

// A value converted and checked: the value (absent for the empty value) and whether it was
// refused (then the value is absent too).
struct CheckedValue {
    Record value;
    bool err = false;
};

// One record per node of parameters.hjson: {"k", "title", "material_type", "material_name",
// "items"}, sorted by material_type, then k (by character code); items one per parameter,
// sorted by name: {"k", "subk", "v", "_material_type", "unit", "min", "max", "hint",
// "limit_str", "nullable", "title", "tooltip", "_human_name", "_cap", "_material_name"}.
// A list value shows as its items' texts joined by blanks. The placement file is read once per
// call, without a silo-to-bin map. Throws SchemaValuesError, the Hjson reader's errors and the
// placement reader's errors.
Record _get_fill_data(const SchemaPlant& plant);
Record _get_fill_data();

// Three groups {"title", "material_type", "items"}: "{moistures}" (AggregateSilo*,
// humidity_theoretical), "{temperatures}" and "{densities}" (WaterSilo*, temperature and
// density_current); items {"k", "subk", "v", "silo_num", "material_name", "unit"} for each node
// of parameters.hjson, in the file's order, with the group's prefix and the structure type
// "Silo" or "FlowSilo". Throws as _get_fill_data.
Record _get_fill_data_quick(const SchemaPlant& plant);
Record _get_fill_data_quick();

// Converts the text by the parameter's schema entry and checks its bounds; writes nothing.
// A node key or parameter name longer than 128 bytes, or a text longer than 4096 bytes, is
// refused with a WARNING before anything else.
// An absent or empty text is the empty value where the entry allows it. A text that does not
// convert is refused with an ERROR record; a value outside the bounds with a WARNING. "float"
// refuses "nan", "inf" and numbers too large for a double: no bound would catch them, and no
// reader of parameters.hjson takes them back. Throws SchemaValuesError (no structure or schema,
// a node the structure does not hold, a broken schema entry).
CheckedValue _convert_with_validate_one(const SchemaPlant& plant, const std::string& k, const std::string& subk,
                                        const std::optional<std::string>& v);
CheckedValue _convert_with_validate_one(const std::string& k, const std::string& subk,
                                        const std::optional<std::string>& v);

// Converts and checks; a refused value is answered at once and the file is left alone.
// Then, under the file's cross-process lock (plantlib::change_parameter_file), reads the file as
// it is on disk: a parameter the node lacks in the file is refused (WARNING) unless the schema
// names it for the node's type, qualified or bare; stored_check, when given, sees the stored
// value (null where there is none) and refuses the save by answering false (the file untouched,
// nothing journaled). Otherwise stores the value (null for the empty value; a new parameter after
// the node's others), logs INFO "changed k.subk from <old> to <v as received>" when the value
// differs (5 equals 5.0), and rewrites the file, also when nothing changed. Throws
// SchemaValuesError (also for a node parameters.hjson does not hold), the Hjson reader's and
// writer's errors and std::filesystem::filesystem_error (also when another writer holds the
// file's lock for plantlib::PARAMETER_LOCK_WAIT); the file is then as it was.
// on_change, when given, hears of a value that differed, with the old and the stored value, once
// the file is written and while the lock is still held, so that what it records comes in the
// order of the writes; its failures are its own.
using ValueChangeHook = std::function<void(const Record& old_v, const Record& new_v)>;
using StoredValueCheck = std::function<bool(const Record& stored)>;
CheckedValue _validate_and_save(const SchemaPlant& plant, const std::string& k, const std::string& subk,
                                const std::optional<std::string>& v, const ValueChangeHook& on_change = {},
                                const StoredValueCheck& stored_check = {});
CheckedValue _validate_and_save(const std::string& k, const std::string& subk, const std::optional<std::string>& v,
                                const ValueChangeHook& on_change = {}, const StoredValueCheck& stored_check = {});

// The value a station showed before its save (a text as a value is sent, empty for the absent
// value): converted by the parameter's type, not its bounds (the stored value may be from before
// they changed). nullopt: no value of the type, refused as a value is (ERROR; WARNING for a name
// or text past its limit). Throws as _convert_with_validate_one.
std::optional<Record> _convert_shown_value(const SchemaPlant& plant, const std::string& k, const std::string& subk,
                                           const std::string& was);
std::optional<Record> _convert_shown_value(const std::string& k, const std::string& subk, const std::string& was);

// The stored-value check of a save whose station showed `shown`: it passes while the file holds
// that value (5 equals 5.0); otherwise WARNING "k.subk: refused, changed meanwhile from <shown>
// to <stored>", and the stored value, as stored, goes into `current` (which must outlive the save).
StoredValueCheck changed_meanwhile_check(std::string k, std::string subk, Record shown, std::optional<Record>& current);

// parameters.hjson as it stands now, read under the lock of its writers (the fleet's values).
// Throws as the readers do.
Record read_parameters_hjson(const SchemaPlant& plant);

}  // namespace tevo
