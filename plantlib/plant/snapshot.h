// Parameter snapshots: every value of a plant as rows people can read, edit in a spreadsheet and
// load back. This header holds what the export (snapshot_export.h), the import
// (snapshot_import.h) and the comparison (snapshot_diff.h) share: the plant a snapshot is made
// of, and the reading of a snapshot's rows.
//
// A row: node key, the node's name as the operator sees it, parameter name, its caption, value,
// unit, min, max. kelda plants take names and captions from the captions file and bounds from
// the limits file; morva plants from the structure, captions.json and the schema. The CSV form
// is what Czech spreadsheets write and read: UTF-8 with a byte order mark, ";" between fields,
// decimal commas, CR LF, fields quoted where they hold ";", a quote or a line break.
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

// Throws SnapshotError naming fn unless params is a map of node maps.
void require_node_maps(const Record& params, const std::string& fn);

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
    std::vector<SnapshotRow> rows;  // one per node and parameter, in the file's order
    std::vector<BadRow> bad;
};

// Reads a snapshot: CSV (UTF-8 with or without a byte order mark, or Windows-1250 when the file
// is not valid UTF-8; ";" or "," between fields; the header names the columns, of which node,
// parameter and value are needed) or a JSON snapshot (a list of records). A row with fewer
// fields than the header, a node and parameter given twice, a line that is neither UTF-8 nor
// Windows-1250, and a row without node or parameter are bad rows. A node's rows may lie anywhere
// in the file. Throws SnapshotError for a file that cannot be read.
SnapshotFile read_snapshot(const std::string& fn);

// A value as a snapshot's field shows it: numbers with a decimal comma, a list as its items
// separated by single blanks, null as empty, a text as it is.
std::string snapshot_text(const Record& v);

// A snapshot's text as the parameter files hold the value: empty is null, numbers by their form
// (a decimal comma taken as a point), blanks separate a list, anything else stays a text.
Record snapshot_value(std::string_view written);

// Values as the parameter files mean them: numbers by value (5 equals 5.0), lists item by item.
bool same_snapshot_value(const Record& a, const Record& b);

}  // namespace plantlib
