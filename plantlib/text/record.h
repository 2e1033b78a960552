// The one record type of the plant software: ordered maps, lists and values, kept in the order
// they were read or set, which is the order every file is written back in.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>

namespace plantlib {

using Record = nlohmann::ordered_json;

}  // namespace plantlib

// Build time: record.cpp compiles the record type's members once for the whole program, so
// that each file does not compile its own copies of the parser, the writer and the rest.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace plantlib {

// Which bin each silo discharges into: (material class, silo number) -> bin number. A silo that
// discharges into no bin has no entry. Ordered, so listings come sorted by material, then silo.
using SiloToBin = std::map<std::pair<std::string, long long>, long long>;

// node_counts is a Record: {"silos": {material: n}, "bins": {...}, "scales": {...},
// "mixers": n, "lifts": n, "conveyers": n}; every reader takes an absent entry as 0.

// Whole and real numbers stay distinct in a record but compare by value here (5 == 5.0);
// any other pair compares as nlohmann does.
bool same_value(const Record& a, const Record& b);

// The text form of a leaf value as the plant files write it: absent as "", booleans as "1"/"0",
// whole numbers in decimal, reals by number_text, texts as they are.
// Throws std::invalid_argument for a map or a list.
std::string value_text(const Record& v);

// The text in a record's field, or "" when the field is absent or not text.
std::string text_field(const Record& record, const char* field);

}  // namespace plantlib
