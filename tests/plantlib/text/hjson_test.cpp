#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"

#include "record_gen.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

using plantlib::hjson_text;
using plantlib::parse_hjson;
using plantlib::Record;

namespace {

// The compact JSON of a record shows kinds (7 against 7.0) and key order, so one string
// comparison checks both.
std::string plain(const Record& r) { return plantlib::json_text(r, plantlib::JsonForm::plain); }

struct ReadCase {
    const char* name;
    std::string hjson;
    const char* json;
};

const ReadCase READ_CASES[] = {
    {"comments of three kinds", "# one\na: 1 // two\n/* three\n */ b: 2\n", R"({"a":1,"b":2})"},
    {"a comment sign inside a quoteless text is text", "a: x # y\nb: x // y", R"({"a":"x # y","b":"x // y"})"},
    {"quoteless text runs to the line end, trimmed", "a:   Silo 3, left  \t\n", R"({"a":"Silo 3, left"})"},
    {"numbers and texts that begin like them",
     "a: 3 apples\nb: 1.0\nc: 1\nd: -1\ne: 1e3\nf: 01\ng: 1.\nh: -.5\ni: .5\nj: 0x10\nk: 1 2\nl: 0",
     R"({"a":"3 apples","b":1.0,"c":1,"d":-1,"e":1000.0,"f":"01","g":1.0,"h":"-.5","i":".5","j":"0x10","k":"1 2","l":0})"},
    {"a number ends at a comma, bracket or comment", "[1, 2.5,3 # c\n-4 /* c */]", R"([1,2.5,3,-4])"},
    {"numbers past 64 bits and past a double",
     "a: 12345678901234567890\nb: 123456789012345678901234\nc: -9223372036854775809\nd: 1e400\ne: 1e-400",
     R"({"a":12345678901234567890,"b":1.2345678901234569e+23,"c":-9.223372036854776e+18,"d":"1e400","e":0.0})"},
    {"keywords only alone",
     "a: true\nb: true x\nc: truex\nd: null # c\ne: [true,false,null]\nf: \"true\"\ng: false  ",
     R"({"a":true,"b":"true x","c":"truex","d":null,"e":[true,false,null],"f":"true","g":false})"},
    {"optional and trailing commas", "{a: 1, b: 2,}\n", R"({"a":1,"b":2})"},
    {"list items on lines or after commas", "[\n  1\n  x y\n  'q',\n]", R"([1,"x y","q"])"},
    {"quoted keys and values", "\"a b\": 'it\\'s'\n'c:d': \"say \\\"hi\\\"\"", R"({"a b":"it's","c:d":"say \"hi\""})"},
    {"escapes and surrogate pairs", R"(a: "\u00e9\ud83d\ude00\n\t\/\\\b\f\r")",
     "{\"a\":\"\xC3\xA9\xF0\x9F\x98\x80\\n\\t/\\\\\\b\\f\\r\"}"},
    {"a raw tab in a quoted text", "a: \"x\ty\"", R"({"a":"x\ty"})"},
    {"''' text loses the opening column of indent", "a: '''\n   x\n    y\n  z\n   '''", R"({"a":"x\n y\nz"})"},
    {"''' text keeps blanks past that column", "a: '''\n     x\n     '''", R"({"a":"  x\n  "})"},
    {"''' text on one line and with CR LF", "a: '''one'''\r\nb: '''\r\n  p\r\n  q\r\n  '''\r\n",
     R"({"a":"one","b":"p\nq"})"},
    {"''' text keeps single quotes and blank lines", "k:\n  '''\n  it's\n\n  ''ok''\n  '''",
     R"({"k":"it's\n\n''ok''"})"},
    {"a value on the next line", "a:\n  b\nc: 1", R"({"a":"b","c":1})"},
    {"a key, a line end, then the colon", "a\n: 1", R"({"a":1})"},
    {"a value after a quoted one on the same line", "a: 'x' b: 2", R"({"a":"x","b":2})"},
    {"duplicate keys: first place, last value", "a: 1\nb: 2\na: 3", R"({"a":3,"b":2})"},
    {"keys keep file order", "z: 1\ny: 2\n1: 3\n_a: 4", R"({"z":1,"y":2,"1":3,"_a":4})"},
    {"empty document and comments only", "  # nothing\n", "{}"},
    {"a bare scalar at the root", "5", "5"},
    {"a root that only reads as text", "a: 1}", R"("a: 1}")"},
    {"a root list", "[1, [2, {}]]", R"([1,[2,{}]])"},
    {"an unclosed block comment runs to the end", "a: 1\n/* b: 2", R"({"a":1})"},
    {"a value missing at the end is empty text", "a:", R"({"a":""})"},
    {"white space outside ASCII is trimmed", "a: x\xC2\xA0\nb: 5\xC2\xA0", R"({"a":"x","b":"5"})"},
    {"UTF-8 in keys and texts", "kl\xC3\xAD\xC4\x8D: \xC5\xBElut\xC3\xBD", "{\"kl\xC3\xAD\xC4\x8D\":\"\xC5\xBElut\xC3\xBD\"}"},
    {"JSON is Hjson", R"({"a": [1.5, -2e-3, "x"], "b": {"c": null}})", R"({"a":[1.5,-0.002,"x"],"b":{"c":null}})"},
};

TEST(HjsonRead, ReadsTrickyDocumentsAsTheReferenceDoes) {
    for (const ReadCase& c : READ_CASES) {
        SCOPED_TRACE(c.name);
        try {
            EXPECT_EQ(plain(parse_hjson(c.hjson)), c.json);
        } catch (const plantlib::HjsonError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(HjsonRead, ARealStaysARealAndAWholeNumberWhole) {
    const Record r = parse_hjson("real: 7.0\nwhole: 7\nexp: 1e2");
    EXPECT_TRUE(r.at("real").is_number_float());
    EXPECT_TRUE(r.at("whole").is_number_integer());
    EXPECT_TRUE(r.at("exp").is_number_float());
    EXPECT_EQ(hjson_text(r), "{\n  real: 7.0\n  whole: 7\n  exp: 100.0\n}");
}

struct ErrorCase {
    const char* name;
    std::string hjson;
    const char* reason;
    std::size_t line, column;
};

const ErrorCase ERROR_CASES[] = {
    {"unclosed map", "{a: 1\nb: 2", "'{' without its closing '}'", 1, 1},
    {"unclosed list", "a: [1,\n 2", "'[' without its closing ']'", 1, 4},
    {"blank inside a key", "ok: 1\nsilo 3: 1", "blank inside a key name", 2, 5},
    {"line end in a quoted text", "a: \"x\ny\"", "line end inside quoted text", 1, 6},
    {"unknown escape", R"({a: "\q"})", "unknown escape \\q", 1, 6},
    {"bad hex digit", R"({a: "\u12g4"})", "bad \\u escape", 1, 10},
    {"lone surrogate", R"({a: "\ud800x"})", "high surrogate without its low half", 1, 8},
    {"a one-line root with a fault reads as text, a longer one fails", "a: \"\\q\"\nb: 1",
     "unknown escape \\q", 1, 5},
    {"trailing characters", "{a: 1}}", "trailing '}' after the document", 1, 7},
    {"empty key", "{: 1}", "':' without a key name", 1, 2},
    {"punctuator in a key", "{a,b: 1}", "found ',' where a key name was expected", 1, 3},
    {"punctuator as a value", "{a: }", "found '}' where a value was expected", 1, 5},
    {"missing colon", "{\"a\" 1}", "expected ':' after the key \"a\"", 1, 6},
    {"unclosed ''' text", "a: '''x\ny", "''' text without its closing '''", 1, 4},
    {"unclosed quoted text", "a: 1\nb: 'x", "quoted text without its closing quote", 2, 4},
    {"invalid UTF-8", "a: 1\nb: \xC3\xA9\xFF", "invalid UTF-8 byte", 2, 5},
    {"hostile nesting", std::string(100000, '['), "nesting deeper than 256 levels", 1, 257},
    {"a quoteless value swallows the closing brace", "{a: 1\nb: x}\n", "'{' without its closing '}'", 1, 1},
};

TEST(HjsonRead, SyntaxErrorsNameSourceLineAndColumn) {
    for (const ErrorCase& c : ERROR_CASES) {
        SCOPED_TRACE(c.name);
        try {
            parse_hjson(c.hjson, "structure.hjson");
            ADD_FAILURE() << "read succeeded";
        } catch (const plantlib::HjsonSyntaxError& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr(c.reason));
            EXPECT_THAT(e.what(), testing::HasSubstr("in structure.hjson, line "));
            EXPECT_EQ(e.line, c.line);
            EXPECT_EQ(e.column, c.column);
        }
    }
}

struct WriteCase {
    const char* name;
    Record record;
    const char* hjson;
};

Record J(const char* json) { return Record::parse(json); }

const WriteCase WRITE_CASES[] = {
    {"empty containers", J(R"({"a": {}, "b": []})"), "{\n  a: {}\n  b: []\n}"},
    {"nesting opens on its own line",
     J(R"({"n": {"m": [1, {"k": true}, [], "x"]}})"),
     "{\n  n:\n  {\n    m:\n    [\n      1\n      {\n        k: true\n      }\n      []\n      x\n    ]\n  }\n}"},
    {"texts quoted only where they must be",
     J(R"({"a": "plain text", "b": "3 apples", "c": "3", "d": "true", "e": "true x", "f": "#x", "g": "a#b",
          "h": " lead", "i": "trail ", "j": "", "k": "1, 2", "l": "null // c", "m": "00", "n": "{x", "o": "C:\\dir"})"),
     "{\n  a: plain text\n  b: 3 apples\n  c: \"3\"\n  d: \"true\"\n  e: true x\n  f: \"#x\"\n  g: a#b\n"
     "  h: \" lead\"\n  i: \"trail \"\n  j: \"\"\n  k: \"1, 2\"\n  l: \"null // c\"\n  m: 00\n  n: \"{x\"\n"
     "  o: C:\\dir\n}"},
    {"several lines in ''' form, indented one level deeper",
     J(R"({"a": "one\n  two\n\nend\n", "l": ["x\ny"]})"),
     "{\n  a:\n    '''\n    one\n      two\n\n    end\n\n    '''\n  l:\n  [\n    \n      '''\n      x\n      y\n"
     "      '''\n  ]\n}"},
    {"one line in ''' form when it needs quotes and escapes", J(R"({"a": "\"q\"", "b": "tab\there"})"),
     "{\n  a: '''\"q\"'''\n  b: '''tab\there'''\n}"},
    {"escaped where ''' cannot hold it",
     J(R"({"a": "x\u0001", "b": "'''\n", "c": "\"x'", "d": " x\"", "e": "a\r\nb", "f": "\n"})"),
     "{\n  a: \"x\\u0001\"\n  b: \"'''\\n\"\n  c: \"\\\"x'\"\n  d: \" x\\\"\"\n  e: \"a\\r\\nb\"\n  f: \"\\n\"\n}"},
    {"invisible characters escaped", J("{\"a\": \"x\\u00ad\\u2028y\", \"b\": \"\\u007f\"}"),
     "{\n  a: \"x\\u00ad\\u2028y\"\n  b: \"\\u007f\"\n}"},
    {"keys quoted only where they must be",
     J(R"({"plain_key": 1, "a b": 2, "a:b": 3, "": 4, "#": 5, "a//b": 6, "kl\u00ed\u010d": 7, "x\u0001": 8, "q\"": 9})"),
     "{\n  plain_key: 1\n  \"a b\": 2\n  \"a:b\": 3\n  \"\": 4\n  \"#\": 5\n  \"a//b\": 6\n  kl\xC3\xAD\xC4\x8D: 7\n"
     "  \"x\\u0001\": 8\n  \"q\\\"\": 9\n}"},
    {"numbers in their text forms",
     J(R"({"w": 7, "r": 7.0, "t": 0.00001, "p": 0.00025, "h": 1e16, "n": -0.0, "u": 18446744073709551615})"),
     "{\n  w: 7\n  r: 7.0\n  t: 1e-05\n  p: 0.00025\n  h: 1e+16\n  n: -0.0\n  u: 18446744073709551615\n}"},
    {"a root text", Record("plain"), "plain"},
    {"a root text that would read as a map", Record("a: b"), "\"a: b\""},
    {"a root text on several lines", Record("a\nb"), "\"a\\nb\""},
    {"a root list", J("[1, \"x\"]"), "[\n  1\n  x\n]"},
};

TEST(HjsonWrite, WritesTheReferenceLayoutAndReadsBack) {
    for (const WriteCase& c : WRITE_CASES) {
        SCOPED_TRACE(c.name);
        const std::string text = hjson_text(c.record);
        EXPECT_EQ(text, c.hjson);
        EXPECT_EQ(plain(parse_hjson(text)), plain(c.record));
    }
}

TEST(HjsonWrite, NonFiniteRealsBecomeNullAsInTheReference) {
    Record r = Record::object();
    r["nan"] = std::numeric_limits<double>::quiet_NaN();
    r["inf"] = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(hjson_text(r), "{\n  nan: null\n  inf: null\n}");
}

TEST(HjsonWrite, RefusesWhatItCannotWrite) {
    EXPECT_THROW(hjson_text(Record("bad \xFF byte")), plantlib::HjsonValueError);
    Record keyed = Record::object();
    keyed["\xC3("] = 1;
    EXPECT_THROW(hjson_text(keyed), plantlib::HjsonValueError);
    Record deep = 1;
    for (int k = 0; k < plantlib::HJSON_MAX_DEPTH + 1; ++k) deep = Record::array({deep});
    EXPECT_THROW(hjson_text(deep), plantlib::HjsonValueError);
}

// Every record the generator makes must come back from our own reader unchanged: kinds, order
// and every character.
TEST(HjsonWrite, RandomRecordsReadBackUnchanged) {
    std::mt19937 rng(20240611);
    for (int k = 0; k < 2000; ++k) {
        const Record r = testing_support::random_record(rng);
        const std::string text = hjson_text(r);
        SCOPED_TRACE(text);
        EXPECT_EQ(plain(parse_hjson(text)), plain(r));
        if (HasFailure()) break;
    }
}

TEST(HjsonFile, ReadsUtf8WithOrWithoutMarkAndFailsOnWhatItCannotRead) {
    testing_support::TempPlant plant;
    EXPECT_EQ(plain(plantlib::read_hjson_file(plant.write("bom.hjson", "\xEF\xBB\xBFkey: 1\n"))), R"({"key":1})");
    EXPECT_THROW(plantlib::read_hjson_file(plant.path("missing.hjson")), plantlib::HjsonFileError);
    EXPECT_THROW(plantlib::read_hjson_file(plant.mkdir("folder.hjson")), plantlib::HjsonFileError);
    try {
        plantlib::read_hjson_file(plant.write("bad.hjson", "a: 1\nb: [\n"));
        ADD_FAILURE() << "read succeeded";
    } catch (const plantlib::HjsonSyntaxError& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr(plant.path("bad.hjson").string() + ", line 2, column 4"));
    }
}

TEST(HjsonFile, WritesWholeFilesThatReadBack) {
    testing_support::TempPlant plant;
    const Record r = J(R"({"AggregateSilo1": {"humidity_theoretical": 4.5, "temperature": 20}})");
    plantlib::write_hjson_file(plant.path("parameters.hjson"), r);
    EXPECT_EQ(plant.read("parameters.hjson"), hjson_text(r) + "\n");
    EXPECT_EQ(plain(plantlib::read_hjson_file(plant.path("parameters.hjson"))), plain(r));
    EXPECT_THROW(plantlib::write_hjson_file(plant.path("parameters.hjson"), Record("\xFF")), plantlib::HjsonValueError);
    EXPECT_EQ(plant.read("parameters.hjson"), hjson_text(r) + "\n");
}

TEST(PlantctlHjson, PrintsTheDocumentAsHjsonOrJson) {
    testing_support::TempPlant plant;
    const std::string file = plant.write("s.hjson", "# plant\nSilo1: {\n  _type: Silo\n  v: 7.0\n  n: 3 apples\n}\n").string();
    auto hjson = testing_support::plantctl({"hjson", file});
    EXPECT_EQ(hjson.status, 0) << hjson.err;
    EXPECT_EQ(hjson.out, testing_support::host_lines("{\n  Silo1:\n  {\n    _type: Silo\n    v: 7.0\n    n: 3 apples\n  }\n}\n"));
    const std::string json_file = plant.write("j.hjson", "Silo1: {_type: \"Silo\", v: 7.0, t: \"\xC5\xBE\"}\n").string();
    auto json = testing_support::plantctl({"hjson", json_file, "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, testing_support::host_lines("{\"Silo1\":{\"_type\":\"Silo\",\"v\":7.0,\"t\":\"\xC5\xBE\"}}\n"));
    auto bad = testing_support::plantctl({"hjson", plant.write("b.hjson", "a: [\nb: 1\n").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(bad.err, testing::HasSubstr("plantctl: '[' without its closing ']' in "));
    EXPECT_EQ(testing_support::plantctl({"hjson"}).status, 2);
}

}  // namespace
