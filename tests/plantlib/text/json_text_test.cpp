#include "plantlib/text/json_text.h"
#include "plantlib/text/utf8.h"

#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

using plantlib::json_text;
using plantlib::JsonForm;
using plantlib::Record;

namespace {

Record J(const char* json) { return Record::parse(json); }

struct FormCase {
    const char* name;
    Record record;
    const char* route;
    const char* stream;
    const char* plain;
};

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

const FormCase FORM_CASES[] = {
    {"key order and separators", J(R"({"title": "x", "_rows": [1, 2], "err": false, "ret": null})"),
     "{\"_rows\":[1,2],\"err\":false,\"ret\":null,\"title\":\"x\"}\n",
     "{\"title\": \"x\", \"_rows\": [1, 2], \"err\": false, \"ret\": null}",
     "{\"title\":\"x\",\"_rows\":[1,2],\"err\":false,\"ret\":null}"},
    {"keys sorted by code point, nested maps too",
     J("{\"b\": {\"z\": 1, \"a\": 2}, \"\\u00e9\": 3, \"\\ud83d\\ude00\": 4, \"\\uffff\": 5, \"B\": 6, \"a\": 7}"),
     "{\"B\":6,\"a\":7,\"b\":{\"a\":2,\"z\":1},\"\\u00e9\":3,\"\\uffff\":5,\"\\ud83d\\ude00\":4}\n",
     "{\"b\": {\"z\": 1, \"a\": 2}, \"\\u00e9\": 3, \"\\ud83d\\ude00\": 4, \"\\uffff\": 5, \"B\": 6, \"a\": 7}",
     "{\"b\":{\"z\":1,\"a\":2},\"\xC3\xA9\":3,\"\xF0\x9F\x98\x80\":4,\"\xEF\xBF\xBF\":5,\"B\":6,\"a\":7}"},
    {"characters outside ASCII", Record("\xC2\xB0" "C \xC5\xBE \xF0\x9F\x98\x80"),
     "\"\\u00b0C \\u017e \\ud83d\\ude00\"\n", "\"\\u00b0C \\u017e \\ud83d\\ude00\"",
     "\"\xC2\xB0" "C \xC5\xBE \xF0\x9F\x98\x80\""},
    {"escapes", Record("q\" b\\ \n\r\t\b\f \x01\x1f \x7f /"),
     "\"q\\\" b\\\\ \\n\\r\\t\\b\\f \\u0001\\u001f \\u007f /\"\n",
     "\"q\\\" b\\\\ \\n\\r\\t\\b\\f \\u0001\\u001f \\u007f /\"",
     "\"q\\\" b\\\\ \\n\\r\\t\\b\\f \\u0001\\u001f \x7f /\""},
    {"a NUL inside a text", Record(std::string("a\0b", 3)), "\"a\\u0000b\"\n", "\"a\\u0000b\"", "\"a\\u0000b\""},
    {"numbers in their text forms", J(R"([7, 7.0, -0.0, 0.00001, 0.00025, 1e16, 2.5e-7, 18446744073709551615, -9223372036854775808])"),
     "[7,7.0,-0.0,1e-05,0.00025,1e+16,2.5e-07,18446744073709551615,-9223372036854775808]\n",
     "[7, 7.0, -0.0, 1e-05, 0.00025, 1e+16, 2.5e-07, 18446744073709551615, -9223372036854775808]",
     "[7,7.0,-0.0,1e-05,0.00025,1e+16,2.5e-07,18446744073709551615,-9223372036854775808]"},
    {"non-finite reals", Record::array({NaN, INF, -INF}), "[null,null,null]\n", "[NaN, Infinity, -Infinity]",
     "[NaN,Infinity,-Infinity]"},
    {"empty containers", J(R"({"m": {}, "l": []})"), "{\"l\":[],\"m\":{}}\n", "{\"m\": {}, \"l\": []}",
     "{\"m\":{},\"l\":[]}"},
};

TEST(JsonText, WritesEachForm) {
    for (const FormCase& c : FORM_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_text(c.record, JsonForm::route), c.route);
        EXPECT_EQ(json_text(c.record, JsonForm::stream), c.stream);
        EXPECT_EQ(json_text(c.record, JsonForm::plain), c.plain);
    }
}

TEST(JsonText, EveryFormReadsBackAsTheSameRecord) {
    const Record r = J(R"({"k\u00e9": [1, 2.5, "\ud83d\ude00\n", {"x": null, "y": true}], "big": 1e300, "tiny": 5e-324})");
    for (JsonForm form : {JsonForm::route, JsonForm::stream, JsonForm::plain}) {
        const Record back = Record::parse(json_text(r, form));
        EXPECT_EQ(back["k\xC3\xA9"], r["k\xC3\xA9"]);
        EXPECT_EQ(back["big"].get<double>(), 1e300);
        EXPECT_EQ(back["tiny"].get<double>(), 5e-324);
    }
}

TEST(JsonText, RefusesWhatItCannotWrite) {
    for (JsonForm form : {JsonForm::route, JsonForm::stream, JsonForm::plain}) {
        EXPECT_THROW(json_text(Record("bad \xC3"), form), plantlib::JsonValueError);
        EXPECT_THROW(json_text(Record("surrogate \xED\xA0\x80"), form), plantlib::JsonValueError);
        Record deep = 1;
        for (int k = 0; k < plantlib::JSON_MAX_DEPTH + 1; ++k) deep = Record::array({deep});
        EXPECT_THROW(json_text(deep, form), plantlib::JsonValueError);
    }
}

TEST(JsonRead, KeepsOrderKindsAndTheLastOfDuplicateKeys) {
    const Record r = plantlib::parse_json(R"({"z": 1, "a": 7.0, "z": 3, "l": [1, {"b": 2}]})");
    EXPECT_EQ(json_text(r, JsonForm::plain), R"({"z":3,"a":7.0,"l":[1,{"b":2}]})");
    // Large maps read in linear time; the last duplicate still wins.
    std::string big = "{";
    for (int k = 0; k < 50000; ++k) big += "\"k" + std::to_string(k) + "\": " + std::to_string(k) + ",";
    big += "\"k7\": -1}";
    const Record m = plantlib::parse_json(big);
    EXPECT_EQ(m.size(), 50000u);
    EXPECT_EQ(m.at("k7"), -1);
    EXPECT_EQ(m.begin().key(), "k0");
}

TEST(JsonRead, FailuresNameFileLineAndColumn) {
    struct Case {
        const char* name;
        std::string json;
        const char* reason;
        std::size_t line, column;
    };
    const Case cases[] = {
        {"a stray word", "{\n  \"a\": 1,\n  \"b\": nope\n}", "syntax error", 3, 9},
        {"a missing brace", "{\"a\": [1, 2]", "syntax error", 1, 13},
        {"invalid UTF-8", "{\"a\": \"\xFF\"}", "UTF-8", 1, 8},
        {"hostile nesting", std::string(100000, '['), "nesting deeper than 256 levels", 1, 257},
        {"brackets inside texts do not count", "[\"" + std::string(1000, '[') + "\", x]", "syntax error", 1, 1006},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            plantlib::parse_json(c.json, "captions.json");
            ADD_FAILURE() << "read succeeded";
        } catch (const plantlib::JsonSyntaxError& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr(c.reason));
            EXPECT_THAT(e.what(), testing::HasSubstr("in captions.json, line "));
            EXPECT_EQ(plantlib::utf8_error_at(e.what()), std::string_view::npos) << "a message must stay UTF-8";
            EXPECT_EQ(e.line, c.line);
            EXPECT_EQ(e.column, c.column);
        }
    }
}

TEST(JsonFile, ReadsFilesWithOrWithoutMarkAndFailsOnWhatItCannotRead) {
    testing_support::TempPlant plant;
    EXPECT_EQ(plantlib::read_json_file(plant.write("bom.json", "\xEF\xBB\xBF{\"a\": 1}")), J(R"({"a": 1})"));
    EXPECT_THROW(plantlib::read_json_file(plant.path("missing.json")), plantlib::JsonFileError);
    EXPECT_THROW(plantlib::read_json_file(plant.mkdir("folder.json")), plantlib::JsonFileError);
    EXPECT_THROW(plantlib::read_json_file(plant.write("empty.json", "")), plantlib::JsonSyntaxError);
    try {
        plantlib::read_json_file(plant.write("bad.json", "{\n\"a\": }"));
        ADD_FAILURE() << "read succeeded";
    } catch (const plantlib::JsonSyntaxError& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr(plant.path("bad.json").string() + ", line 2, column 6"));
    }
}

}  // namespace
