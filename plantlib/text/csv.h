// Delimited text as spreadsheets write it (RFC 4180 with a chosen separator): a field holding
// the separator, a quote or a line break is quoted, its quotes doubled; records end in CR LF, LF
// or a lone CR, and a quoted field may span lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plantlib {

// The field as it goes into a record: quoted only where it must be.
std::string csv_field(std::string_view text, char separator);

struct CsvRecord {
    std::size_t line = 0;  // where the record begins, from 1
    std::vector<std::string> fields;
};

struct CsvText {
    std::vector<CsvRecord> records;
    // The line of a quoted field that never closes (0: none); the records before it are kept.
    std::size_t unclosed_quote_line = 0;
};

// Splits UTF-8 text into records and fields. A quote inside an unquoted field is taken as it is,
// as spreadsheets read it; text after a closing quote joins the field.
CsvText parse_csv(std::string_view text, char separator);

// The separator of a snapshot: ";" when the first line holds one outside quotes, else ",".
char guess_csv_separator(std::string_view text);

}  // namespace plantlib
