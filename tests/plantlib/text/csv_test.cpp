// Delimited text as spreadsheets write it: what needs quotes, and records that span lines.
#include "plantlib/text/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Csv, QuotesOnlyWhatMustBeQuotedAndReadsItBack) {
    struct Case {
        std::string text;
        std::string field;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"4,5", "4,5"},  // a comma is no separator in a ";" file
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plantlib::csv_field(c.text, ';'), c.field);
        plantlib::CsvText back = plantlib::parse_csv("x;" + c.field + ";y\r\n", ';');
        ASSERT_EQ(back.records.size(), 1u);
        EXPECT_EQ(back.records[0].fields, (std::vector<std::string>{"x", c.text, "y"}));
    }
}

TEST(Csv, RecordsKnowTheLineTheyBeginOn) {
    plantlib::CsvText csv = plantlib::parse_csv("a;b\r\n\"one\ntwo\";c\nlast;\"open", ';');
    ASSERT_EQ(csv.records.size(), 2u);
    EXPECT_EQ(csv.records[0].line, 1u);
    EXPECT_EQ(csv.records[1].line, 2u);
    EXPECT_EQ(csv.records[1].fields, (std::vector<std::string>{"one\ntwo", "c"}));
    EXPECT_EQ(csv.unclosed_quote_line, 4u);
}

// A spreadsheet's "CSV (Macintosh)" ends its lines with a lone CR: read as one record, the file
// would import nothing and say so as a success.
TEST(Csv, EveryLineEndEndsARecord) {
    for (const std::string end : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(end));
        plantlib::CsvText csv = plantlib::parse_csv("a;b" + end + "\"one" + end + "two\";c" + end + "d;e" + end, ';');
        ASSERT_EQ(csv.records.size(), 3u);
        EXPECT_EQ(csv.records[1].fields, (std::vector<std::string>{"one" + end + "two", "c"}));
        EXPECT_EQ(csv.records[2].fields, (std::vector<std::string>{"d", "e"}));
        EXPECT_EQ(csv.records[2].line, 4u);
    }
}

TEST(Csv, TheSeparatorIsTheFirstLines) {
    EXPECT_EQ(plantlib::guess_csv_separator("node;value\r\nA,1;2"), ';');
    EXPECT_EQ(plantlib::guess_csv_separator("node,value\nA;1,2"), ',');
    EXPECT_EQ(plantlib::guess_csv_separator("node,value\rA;1,2"), ',');
    EXPECT_EQ(plantlib::guess_csv_separator("\"a;b\",c\n"), ',');
}

}  // namespace
