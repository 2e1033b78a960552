// Parameter snapshots: every value of a plant as rows people can read, edit in a spreadsheet and
// load back, and the comparison of two parameter files.
//
// A row: node key, the node's name as the operator sees it, parameter name, its caption, value,
// unit, min, max. kelda plants take names and captions from the captions file and bounds from
// the limits file; morva plants from the structure, captions.json and the schema. The CSV form
// is what Czech spreadsheets write and read: UTF-8 with a byte order mark, ";" between fields,
// decimal commas, CR LF, fields quoted where they hold ";", a quote or a line break.
//
// An import checks every row as tevo checks an operator's value (the limits, or the schema)
// and then either refuses the whole file, naming every bad row, or writes the whole new set in
// one safe replacement, as tevo's own save does.
#pragma once

#include "plantlib/plant/plant_files.h"
#include "plantlib/text/record.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plantlib {

// A plant's files that a snapshot cannot be made of or loaded into: a parameter file that is
// missing or holds no map of node maps, a morva plant without a schema or a structure to check
// values by. Names the file and the reason.
struct SnapshotError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline const std::vector<std::string> SNAPSHOT_FIELDS = {"node", "node_name", "parameter", "caption",
                                                         "value", "unit", "min", "max"};

// What a snapshot of the plant reads: loaded once from the files discovery found.
struct SnapshotPlant {
    LocatedFiles files;
    bool morva = false;
    std::string parameters_fn;        // parameters.hjson or parameters.ini
    Record params = Record::object();  // node key -> parameter name -> value, in file order
    // kelda
    SiloToBin silo_to_bin;
    Record limits_by_sec = Record::object();
    // morva: null when the plant has no such file
    Record stru;
    Record schema;
    Record caps = Record::object();
};

// Reads the parameter file and what names and bounds its values (captions are initialised from
// the captions file of a kelda plant). Throws SnapshotError and the readers' errors.
SnapshotPlant load_snapshot_plant(const LocatedFiles& files);

// One record per node and parameter, in the parameter file's order, with the SNAPSHOT_FIELDS:
// value as stored (a number, a list of numbers or null), min and max as numbers of the
// parameter's kind (a malformed limits entry's bound as its text), null where there is none.
Record snapshot_rows(const SnapshotPlant& plant);

// The rows as CSV (see above): a list as its numbers separated by single blanks, null as an
// empty field.
std::string snapshot_csv(const Record& rows);

// A row of a file to import that cannot be taken, with its place and why.
struct BadRow {
    std::string file;
    std::size_t line = 0;  // a CSV line from 1, or a JSON snapshot's record from 1
    std::string node;
    std::string parameter;
    std::string value;
    std::string reason;
};

// "<file>:<line>: <node> <parameter> "<value>": <reason>"
std::string bad_row_text(const BadRow& bad);

// A row as read: the value text as written (decimal commas kept).
struct SnapshotRow {
    std::size_t line = 0;
    std::string node;
    std::string parameter;
    std::string value;
};

struct SnapshotFile {
    std::string fn;
    std::vector<SnapshotRow> rows;
    std::vector<BadRow> bad;
};

// Reads a snapshot: CSV (UTF-8 with or without a byte order mark, or Windows-1250 when the file
// is not valid UTF-8; ";" or "," between fields; the header names the columns, of which node,
// parameter and value are needed) or a JSON snapshot (a list of records). A row with fewer
// fields than the header, a node and parameter given twice, a line that is neither UTF-8 nor
// Windows-1250, and a row without node or parameter are bad rows. Throws SnapshotError for a
// file that cannot be read.
SnapshotFile read_snapshot(const std::string& fn);

// One value an import changes.
struct ImportChange {
    std::string node;
    std::string parameter;
    Record old_value;
    Record new_value;
};

struct ImportPlan {
    std::vector<ImportChange> changes;  // in the file's row order
    std::vector<BadRow> bad;            // in the file's row order; nothing may be written unless empty
};

// Checks every row against the plant: the node and the parameter must be in the parameter file
// (none is added), the value must pass the limits (kelda, the desktop editor's check, with a
// decimal comma taken as a point) or the schema (morva, the web save's check). A value equal to
// the stored one (5 equals 5.0) is no change.
ImportPlan plan_import(const SnapshotPlant& plant, const SnapshotFile& file);

// Writes the planned changes in one safe replacement, reading the parameter file anew so that
// values another program saved meanwhile stay: parameters.ini through _save_data (counter
// raised, legacy and node-key sections), parameters.hjson through the Hjson writer's safe
// replacement in file order. Nothing is written without changes. Throws the writers' errors and
// SnapshotError when the file no longer holds a planned node; the file is then as it was.
void apply_import(const SnapshotPlant& plant, const ImportPlan& plan);

// The values of a parameter file, by its name: parameters.ini (".ini"), parameters.hjson
// (".hjson"), a CSV snapshot (".csv") or a JSON snapshot or parameter map (".json"). Snapshot
// texts become numbers as the parameter files hold them. Throws SnapshotError and the readers'
// errors.
Record read_parameter_values(const std::string& fn);

// {"added": [{"node", "parameter", "value"}], "removed": [...], "changed": [{"node",
// "parameter", "old", "new"}]}: removed and changed in a's order, added in b's; numbers compare
// by value.
Record diff_parameter_values(const Record& a, const Record& b);

// The same as a table, one line per difference: "+", "-" or "~", node, parameter, value(s).
std::string diff_table(const Record& diff);

}  // namespace plantlib
