#include "plantlib/text/csv.h"

namespace plantlib {

std::string csv_field(std::string_view text, char separator) {
    if (text.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

CsvText parse_csv(std::string_view text, char separator) {
    CsvText out;
    std::size_t line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        CsvRecord record;
        record.line = line;
        std::string field;
        bool quoted = false;
        bool end_of_record = false;
        while (i < n && !end_of_record) {
            char c = text[i];
            if (quoted) {
                if (c == '"' && i + 1 < n && text[i + 1] == '"') {
                    field += '"';
                    i += 2;
                    continue;
                }
                if (c == '"') {
                    quoted = false;
                    ++i;
                    continue;
                }
                if (c == '\n' || (c == '\r' && (i + 1 == n || text[i + 1] != '\n'))) ++line;
                field += c;
                ++i;
                continue;
            }
            if (c == '"' && field.empty()) {
                quoted = true;
                ++i;
            } else if (c == separator) {
                record.fields.push_back(std::move(field));
                field.clear();
                ++i;
            } else if (c == '\r' && i + 1 < n && text[i + 1] == '\n') {
                i += 2;
                ++line;
                end_of_record = true;
            } else if (c == '\n' || c == '\r') {
                // A lone CR ends a line too, as the "Macintosh" CSV of spreadsheets has it.
                ++i;
                ++line;
                end_of_record = true;
            } else {
                field += c;
                ++i;
            }
        }
        if (quoted) {
            out.unclosed_quote_line = record.line;
            return out;
        }
        record.fields.push_back(std::move(field));
        out.records.push_back(std::move(record));
    }
    return out;
}

char guess_csv_separator(std::string_view text) {
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\n' || c == '\r') break;
        if (c == ';') return ';';
    }
    return ',';
}

}  // namespace plantlib
