#include "plantlib/text/ini.h"

#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

using namespace plantlib;
using testing::HasSubstr;
using testing_support::TempPlant;

namespace {

// The document as plantctl ini dump shows it: defaults, then each section's listing.
Record dump(const NorvConfigParser& ini) {
    Record doc = Record::object();
    doc["DEFAULT"] = Record::object();
    for (const auto& [k, v] : ini.items("DEFAULT")) doc["DEFAULT"][k] = v;
    doc["sections"] = Record::object();
    for (const std::string& name : ini.sections()) {
        doc["sections"][name] = Record::object();
        for (const auto& [k, v] : ini.items(name)) doc["sections"][name][k] = v;
    }
    return doc;
}

std::string lines(std::initializer_list<std::string_view> ls) {
    std::string out;
    for (std::string_view l : ls) (out += l) += HOST_LINE_END;
    return out;
}

TEST(IniRead, FollowsTheDialect) {
    struct Case {
        const char* name;
        std::string_view bytes;
        const char* expected;  // the dump, as JSON
    };
    const Case cases[] = {
        {"case kept in names and keys", "[A]\nKey=1\nkey=2\n[a]\nKey=3\n",
         R"({"DEFAULT":{},"sections":{"A":{"Key":"1","key":"2"},"a":{"Key":"3"}}})"},
        {"colon and blanks around the delimiter", "[S]\n  k  :  v w  \nx= \n",
         R"({"DEFAULT":{},"sections":{"S":{"k":"v w","x":""}}})"},
        {"first delimiter splits", "[S]\na=b:c\nd:e=f\n",
         R"({"DEFAULT":{},"sections":{"S":{"a":"b:c","d":"e=f"}}})"},
        {"no inline comments, comment lines skipped", "; top\n[S]\nk=v ; note # more\n;k2=x\n   # indented\n",
         R"({"DEFAULT":{},"sections":{"S":{"k":"v ; note # more"}}})"},
        {"a deeper line continues the value, whatever it holds",
         "[S]\nk=first\n  other=2\n\t[T]\n  # a comment, not a line\nnext=3\n",
         R"({"DEFAULT":{},"sections":{"S":{"k":"first\nother=2\n[T]","next":"3"}}})"},
        {"empty lines inside a value stay, trailing ones go", "[S]\nk=a\n\n   \n  b\n\n\nl=x\n\n",
         R"({"DEFAULT":{},"sections":{"S":{"k":"a\n\n\nb","l":"x"}}})"},
        {"an empty first line starts the value", "[S]\nk=\n  b\n",
         R"({"DEFAULT":{},"sections":{"S":{"k":"\nb"}}})"},
        {"continuation is relative to the key's own indentation", "[S]\n  k=a\n  l=b\n   c\n",
         R"({"DEFAULT":{},"sections":{"S":{"k":"a","l":"b\nc"}}})"},
        {"a header closes the key", "[S]\nk=a\n[T]\n  l=b\n",
         R"({"DEFAULT":{},"sections":{"S":{"k":"a"},"T":{"l":"b"}}})"},
        {"CR LF, LF and a lone CR all end lines", "[S]\r\nk=1\rl=2\nm=3\r\n  n\r",
         R"({"DEFAULT":{},"sections":{"S":{"k":"1","l":"2","m":"3\nn"}}})"},
        {"lone CRs before, between and after line feeds", "[S]\rk=1\r\rl=2\r\n\nm=3\n\r  n\r\n\ro=4\r",
         R"({"DEFAULT":{},"sections":{"S":{"k":"1","l":"2","m":"3\n\nn","o":"4"}}})"},
        {"header names to the last bracket, blanks kept", "[ A b ]\nk=1\n[x]y] tail\nk=2\n[]]\nk=3\n",
         R"({"DEFAULT":{},"sections":{" A b ":{"k":"1"},"x]y":{"k":"2"},"]":{"k":"3"}}})"},
        {"no interpolation", "[S]\nk=%(x)s $y {z} %%\n",
         R"({"DEFAULT":{},"sections":{"S":{"k":"%(x)s $y {z} %%"}}})"},
        {"defaults show through after own keys, own wins",
         "[DEFAULT]\nd=0\ne=0\n[S]\nk=1\ne=own\n[DEFAULT]\nf=2\n[T]\n",
         R"({"DEFAULT":{"d":"0","e":"0","f":"2"},"sections":{"S":{"k":"1","e":"own","d":"0","f":"2"},"T":{"d":"0","e":"0","f":"2"}}})"},
        {"Czech letters in code page 1250", "[Popis]\nn\xe1zev=\x8a\x9e\xe8\xf8\xec\xfd\xe1\xed\xe9\xf9\n",
         R"({"DEFAULT":{},"sections":{"Popis":{"název":"Šžčřěýáíéů"}}})"},
        {"same key in two sections", "[A]\nk=1\n[B]\nk=2\n",
         R"({"DEFAULT":{},"sections":{"A":{"k":"1"},"B":{"k":"2"}}})"},
        {"empty file", "", R"({"DEFAULT":{},"sections":{}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump(NorvConfigParser::from_bytes(c.bytes)).dump(), Record::parse(c.expected).dump());
    }
}

template <class Error>
void expect_read_error(std::string_view bytes, std::initializer_list<std::string_view> in_message) {
    TempPlant plant;
    try {
        NorvConfigParser ini(plant.write("broken.ini", bytes));
        ADD_FAILURE() << "read succeeded";
    } catch (const Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("broken.ini"));
        for (std::string_view part : in_message) EXPECT_THAT(e.what(), HasSubstr(std::string(part)));
    }
}

TEST(IniRead, BrokenFilesRaiseTheirOwnKind) {
    expect_read_error<DuplicateSectionError>("[General]\nk=1\n\n[General]\n", {"[General]", "line 4"});
    expect_read_error<DuplicateKeyError>("[A]\nk=1\n[B]\nk=1\nk=2\n", {"k", "[B]", "line 5"});
    expect_read_error<DuplicateKeyError>("[DEFAULT]\nk=1\n[A]\n[DEFAULT]\nk=2\n", {"[DEFAULT]", "line 5"});
    expect_read_error<MissingHeaderError>("; fine\nk=1\n[A]\n", {"line 2", "k=1"});
    expect_read_error<ParseError>("[A]\nno delimiter\nk=1\n=x\n[]\n: y\n[B]\n  : z\n",
                                  {"line 2: \"no delimiter\"", "line 4: \"=x\"", "line 5: \"[]\"", "line 6: \": y\"", "line 8: \"  : z\""});
    expect_read_error<DecodeError>("[A]\r\nk=1\r\nv=\x81\r\n", {"0x81", "line 3"});
}

TEST(IniRead, MalformedLinesAreAllListed) {
    try {
        NorvConfigParser::from_bytes("[A]\nbad one\nk=v\n\tbad\x01two\n");
        FAIL() << "read succeeded";
    } catch (const ParseError& e) {
        ASSERT_EQ(e.lines().size(), 1u);  // the indented line continues k
        EXPECT_EQ(e.lines()[0].number, 2u);
        EXPECT_EQ(e.lines()[0].text, "bad one");
    }
    try {
        NorvConfigParser::from_bytes("[A]\nbad one\n  \x01x\n");
        FAIL() << "read succeeded";
    } catch (const ParseError& e) {
        ASSERT_EQ(e.lines().size(), 2u);
        EXPECT_EQ(e.lines()[1].text, "  \x01x");
        EXPECT_THAT(e.what(), HasSubstr(R"(line 3: "  \x01x")"));  // a control character stays readable
    }
}

TEST(IniRead, EveryUndefinedByteFailsWithItsLine) {
    for (char b : {'\x81', '\x83', '\x88', '\x90', '\x98'}) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(b)));
        std::string bytes = std::string("[A]\rk=1\r\n\nv=x") + b + "\n";
        EXPECT_THROW(
            {
                try {
                    NorvConfigParser::from_bytes(bytes, "a.ini");
                } catch (const DecodeError& e) {
                    EXPECT_THAT(e.what(), HasSubstr("a.ini, line 4"));
                    throw;
                }
            },
            DecodeError);
    }
}

TEST(IniRead, AnotherEncodingReadsAndWritesInIt) {
    NorvConfigParser ini = NorvConfigParser::from_bytes("[A]\nk=\xc4\x8d\n", "u.ini", IniEncoding::utf8);
    EXPECT_EQ(ini.get("A", "k"), "\xc4\x8d");
    EXPECT_EQ(ini.to_bytes(), lines({"[A]", "k=\xc4\x8d", ""}));
    ini.set("A", "l", "\xe4\xb8\xad");  // outside code page 1250, fine in UTF-8
    EXPECT_NO_THROW(ini.to_bytes());
    ini.set("A", "m", "\xe8");
    EXPECT_THROW(ini.to_bytes(), EncodeError);
    try {
        NorvConfigParser::from_bytes("[A]\nk=1\nv=\xe8\n", "u.ini", IniEncoding::utf8);
        ADD_FAILURE() << "read succeeded";
    } catch (const DecodeError& e) {
        EXPECT_THAT(e.what(), HasSubstr("u.ini, line 3"));
    }
}

TEST(IniRead, AFileThatCannotBeOpenedIsEmpty) {
    TempPlant plant;
    plant.mkdir("folder.ini");
    for (const std::string& fn : {plant.path("missing.ini").string(), plant.path("folder.ini").string()}) {
        SCOPED_TRACE(fn);
        NorvConfigParser ini(fn);
        EXPECT_TRUE(ini.sections().empty());
        EXPECT_EQ(ini.getint("Main", "Count", 0), 0);
        EXPECT_THROW(ini.getint("Main", "Count"), MissingSectionError);
    }
}

TEST(IniLookup, GetTellsAbsentFallbackFromNone) {
    NorvConfigParser ini = NorvConfigParser::from_bytes("[DEFAULT]\nd=dv\n[S]\nk=v\n", "x.ini");
    EXPECT_EQ(ini.get("S", "k"), "v");
    EXPECT_EQ(ini.get("S", "d"), "dv");
    EXPECT_EQ(ini.get("DEFAULT", "d"), "dv");
    EXPECT_EQ(ini.get("S", "missing", ""), std::optional<std::string>(""));
    EXPECT_EQ(ini.get("S", "missing", std::nullopt), std::nullopt);
    EXPECT_EQ(ini.get("Nope", "k", "fb"), std::optional<std::string>("fb"));
    EXPECT_THROW(
        {
            try {
                ini.get("S", "missing");
            } catch (const MissingKeyError& e) {
                EXPECT_STREQ(e.what(), "no key missing in section [S] of x.ini");
                throw;
            }
        },
        MissingKeyError);
    EXPECT_THROW(ini.get("Nope", "k"), MissingSectionError);
}

// A checker of a plant file names the line a technician must mend.
TEST(IniLookup, LineOfFollowsTheLookupAndForgetsSetValues) {
    NorvConfigParser ini = NorvConfigParser::from_bytes("; top\r\n[DEFAULT]\r\nd=1\r\n\r\n[S]\r\nk=a\r\n  more\r\nl=2\r\n");
    EXPECT_EQ(ini.line_of("S", "k"), 6u);
    EXPECT_EQ(ini.line_of("S", "l"), 8u);  // after a continued value
    EXPECT_EQ(ini.line_of("S", "d"), 3u);  // from the defaults, as get finds it
    EXPECT_EQ(ini.line_of("S", "missing"), std::nullopt);
    EXPECT_EQ(ini.line_of("Nope", "d"), std::nullopt);
    ini.set("S", "k", "b");
    ini.set("S", "new", "c");
    EXPECT_EQ(ini.line_of("S", "k"), std::nullopt);
    EXPECT_EQ(ini.line_of("S", "new"), std::nullopt);
}

TEST(IniLookup, NumbersConvertByTheirGrammar) {
    struct Case {
        const char* text;
        std::optional<long long> whole;
        std::optional<double> real;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"12", 12, 12.0},          {"-3", -3, -3.0},        {"+7", 7, 7.0},        {" 42 ", 42, 42.0},
        {"1.5", {}, 1.5},          {"1e3", {}, 1000.0},     {".5", {}, 0.5},       {"5.", {}, 5.0},
        {"inf", {}, inf},          {"-inf", {}, -inf},      {"1,5", {}, {}},       {"", {}, {}},
        {"abc", {}, {}},           {"--1", {}, {}},         {"+-1", {}, {}},       {"nan(1)", {}, {}},
        {"1e", {}, {}},            {"0x10", {}, {}},        {"1 2", {}, {}},
        {"99999999999999999999", {}, 1e20},  // too large to be whole, still a real
        {"1e-400", {}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NorvConfigParser ini;
        ini.add_section("S");
        ini.set("S", "k", c.text);
        EXPECT_EQ(ini.getint("S", "k", -1), c.whole.value_or(-1));
        EXPECT_EQ(ini.getfloat("S", "k", -1.0), c.real.value_or(-1.0));
        if (c.whole)
            EXPECT_EQ(ini.getint("S", "k"), *c.whole);
        else
            EXPECT_THROW(ini.getint("S", "k"), NumberFormatError);
        if (c.real)
            EXPECT_EQ(ini.getfloat("S", "k"), *c.real);
        else
            EXPECT_THROW(ini.getfloat("S", "k"), NumberFormatError);
    }
    NorvConfigParser ini;
    ini.add_section("S");
    ini.set("S", "k", "nan");
    EXPECT_TRUE(std::isnan(ini.getfloat("S", "k")));
    EXPECT_EQ(ini.getint("S", "k", std::nullopt), std::nullopt);
    EXPECT_EQ(ini.getfloat("Missing", "k", 2.5), 2.5);
    EXPECT_THROW(ini.getfloat("S", "missing"), MissingKeyError);
    ini.set("S", "tiny", "0." + std::string(400, '0') + "1");
    EXPECT_EQ(ini.getfloat("S", "tiny"), 0.0);  // below the smallest double, not infinite
}

TEST(IniSectionView, ListsLooksUpAndAssigns) {
    NorvConfigParser ini = NorvConfigParser::from_bytes("[DEFAULT]\nd=1\n[S]\nk=v\nn=x\n");
    SectionView s = ini.section("S");
    EXPECT_EQ(s.keys(), (std::vector<std::string>{"k", "n", "d"}));
    EXPECT_TRUE(s.contains("d"));
    EXPECT_FALSE(s.contains("z"));
    EXPECT_EQ(s.at("k"), "v");
    EXPECT_THROW(s.at("z"), MissingKeyError);
    EXPECT_EQ(s.get("z"), std::nullopt);
    EXPECT_EQ(s.getint("n"), std::nullopt);  // does not convert: absent, never a failure
    EXPECT_EQ(s.getint("d"), 1);
    s.set("z", "new");
    EXPECT_EQ(ini.get("S", "z"), "new");
    EXPECT_EQ(ini.section("DEFAULT").keys(), (std::vector<std::string>{"d"}));
    EXPECT_THROW(ini.section("Nope"), MissingKeyError);
    const NorvConfigParser& read_only = ini;
    EXPECT_EQ(read_only.section("S").get("k"), "v");
}

TEST(IniSet, StoresEachValueInItsTextForm) {
    struct SetCase {
        const char* name;
        Record value;
        const char* text;
    };
    const SetCase cases[] = {
        {"true", true, "1"},
        {"false", false, "0"},
        {"absent", nullptr, ""},
        {"whole", 7, "7"},
        {"negative whole", -3, "-3"},
        {"zero", 0, "0"},
        {"whole real", 5.0, "5.0"},
        {"tiny", 0.00001, "1e-05"},
        {"small exponent", 2.5e-7, "2.5e-07"},
        {"smallest positional", 0.0001, "0.0001"},
        {"positional", 0.00025, "0.00025"},
        {"shortest round trip", 0.1 + 0.2, "0.30000000000000004"},
        {"largest positional", 1e15, "1000000000000000.0"},
        {"huge", 1e16, "1e+16"},
        {"huge with digits", 1.25e20, "1.25e+20"},
        {"negative real", -4.5, "-4.5"},
        {"negative zero", -0.0, "-0.0"},
        {"infinity", std::numeric_limits<double>::infinity(), "inf"},
        {"minus infinity", -std::numeric_limits<double>::infinity(), "-inf"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), "nan"},
        {"text", "4,5 %", "4,5 %"},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        NorvConfigParser ini;
        ini.add_section("S");
        ini.set("S", "k", c.value);
        EXPECT_EQ(ini.get("S", "k"), c.text);
    }
}

TEST(IniSet, RefusesWhatWouldNotReadBack) {
    NorvConfigParser ini;
    ini.add_section("S");
    EXPECT_THROW(ini.set("T", "k", 1), MissingSectionError);
    EXPECT_THROW(ini.add_section("S"), DuplicateSectionError);
    for (std::string_view name : {"DEFAULT", "", "a\nb"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(ini.add_section(name), InvalidSectionNameError);
    }
    for (std::string_view key : {"", "a=b", "a:b", " a", "a ", "#a", ";a", "[a]", "a\nb", "a\rb"}) {
        SCOPED_TRACE(key);
        EXPECT_THROW(ini.set("S", key, 1), InvalidKeyError);
    }
    EXPECT_THROW(ini.set("S", "k", Record::object()), std::invalid_argument);
    ini.set("", "d", 1);
    ini.set("DEFAULT", "e", 2);
    ini.set("S", "k", "old");
    ini.set("S", "l", "x");
    ini.set("S", "k", "new");  // in place
    EXPECT_EQ(ini.items("S"), (std::vector<std::pair<std::string, std::string>>{
                                  {"k", "new"}, {"l", "x"}, {"d", "1"}, {"e", "2"}}));
    EXPECT_TRUE(ini.has_section("DEFAULT"));
    EXPECT_EQ(ini.sections(), std::vector<std::string>{"S"});
}

TEST(IniWrite, WritesTheDialectsLayout) {
    NorvConfigParser ini = NorvConfigParser::from_bytes(
        "; dropped\r\n[S]\r\nk : v\r\nthree=a\r\n\r\n  c\r\n[DEFAULT]\r\nd=1\r\n[T]\r\nempty=\r\n");
    ini.set("T", "crlf", "x\r\ny\rz");
    ini.set("T", "czech", "Žluťoučký kůň");
    std::ostringstream out;
    ini.write(out);
    EXPECT_EQ(out.str(), lines({"[DEFAULT]", "d=1", "", "[S]", "k=v", "three=a", "\t", "\tc", "", "[T]", "empty=",
                                "crlf=x", "\ty", "\tz", "czech=\x8elu\x9dou\xe8k\xfd k\xf9\xf2", ""}));
    std::ostringstream spaced;
    NorvConfigParser::from_bytes("[S]\nk=v\ne=\n").write(spaced, true);
    EXPECT_EQ(spaced.str(), lines({"[S]", "k = v", "e = ", ""}));
    std::ostringstream nothing;
    NorvConfigParser().write(nothing);
    EXPECT_EQ(nothing.str(), "");
}

TEST(IniWrite, ACharacterOutsideTheCodePageFailsBeforeAnythingIsWritten) {
    TempPlant plant;
    std::filesystem::path fn = plant.write("out.ini", "old");
    NorvConfigParser ini;
    ini.add_section("S");
    ini.set("S", "a", "fine");
    ini.set("S", "k", "znak \xe4\xb8\xad");  // U+4E2D
    try {
        ini.write_file(fn);
        FAIL() << "write succeeded";
    } catch (const EncodeError& e) {
        EXPECT_THAT(e.what(), HasSubstr("k in section [S]"));
        EXPECT_THAT(e.what(), HasSubstr("U+4E2D"));
        EXPECT_THAT(e.what(), HasSubstr("out.ini"));
    }
    EXPECT_EQ(plant.read("out.ini"), "old");
    std::ostringstream out;
    EXPECT_THROW(ini.write(out), EncodeError);
    EXPECT_EQ(out.str(), "");
    ini.set("S", "k", "ok");
    ini.write_file(fn);
    EXPECT_EQ(plant.read("out.ini"), lines({"[S]", "a=fine", "k=ok", ""}));
    EXPECT_THROW(ini.write_file(plant.path("no/such/dir/x.ini")), IniError);
}

// What survives a round trip: values without blanks at their ends, lines without blanks at
// theirs and without a leading "#" or ";" (those read as comments), no trailing empty lines.
std::string random_text(std::mt19937& rng, bool multi_line) {
    static const std::vector<std::string> pieces = {"a", "Z", "7", " ", "=", ":", "[", "]", "%", "\xc5\xbe",
                                                    "\xc4\x8d", "\xc5\xaf", "\xc3\xa1", "\xe2\x82\xac", "x y"};
    std::string text;
    std::size_t n_lines = multi_line ? rng() % 4 + 1 : 1;
    for (std::size_t l = 0; l < n_lines; ++l) {
        std::string line;
        for (std::size_t i = rng() % 6; i > 0; --i) line += pieces[rng() % pieces.size()];
        std::size_t b = line.find_first_not_of(' ');
        line = b == std::string::npos ? "" : line.substr(b, line.find_last_not_of(' ') - b + 1);
        if (l > 0 && line.empty() && l + 1 == n_lines) line = "end";
        if (l > 0) text += "\n";
        text += line;
    }
    return text;
}

TEST(IniWrite, GeneratedDocumentsReadBackTheSame) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        NorvConfigParser ini;
        for (int d = rng() % 3; d > 0; --d) ini.set("DEFAULT", "Def" + std::to_string(d), random_text(rng, true));
        for (int s = rng() % 5; s >= 0; --s) {
            std::string name = "Sekce " + std::to_string(s) + random_text(rng, false);
            if (ini.has_section(name)) continue;
            ini.add_section(name);
            for (int k = rng() % 6; k > 0; --k)
                ini.set(name, "Kl\xc3\xad\xc4\x8d_" + std::to_string(k), random_text(rng, rng() % 2 == 0));
        }
        NorvConfigParser back = NorvConfigParser::from_bytes(ini.to_bytes());
        EXPECT_EQ(dump(back).dump(), dump(ini).dump());
    }
}

TEST(IniRead, DamagedFilesNeverCrash) {
    std::mt19937 rng(7);
    const std::string sample = "[DEFAULT]\nd=1\n[A]\nk = v\n  more\n\n[B]\r\nx:y\r\n; c\n";
    int read = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        if (round % 2 == 0) {
            for (std::size_t n = rng() % 200; n > 0; --n) bytes += static_cast<char>(rng() % 256);
        } else {
            bytes = sample;
            const std::string_view meaningful = "[]=:;#\n\r \t\x81\xe8x";
            for (int m = rng() % 6; m >= 0; --m) bytes[rng() % bytes.size()] = meaningful[rng() % meaningful.size()];
        }
        try {
            NorvConfigParser ini = NorvConfigParser::from_bytes(bytes, "fuzz.ini");
            NorvConfigParser::from_bytes(ini.to_bytes());  // what reads also writes and reads back
            ++read;
        } catch (const IniError& e) {
            EXPECT_THAT(e.what(), HasSubstr("fuzz.ini"));
        }
    }
    EXPECT_GT(read, 0);
}

}  // namespace

// Long sections are looked up through an index of their keys, short ones by a scan: both must
// find every key, catch a key read twice, and survive the document being copied and grown.
TEST(IniRead, LongAndShortSectionsFindEveryKey) {
    for (int keys : {1, 12, 13, 40, 300}) {
        SCOPED_TRACE(keys);
        std::string body;
        for (int k = 1; k <= keys; ++k) body += "Key" + std::to_string(k) + "=" + std::to_string(k * 7) + "\n";
        const std::string text = "[Big]\n" + body + "[Small]\nkey1=x\n";
        NorvConfigParser ini = NorvConfigParser::from_bytes(text);
        NorvConfigParser copy = ini;
        copy.add_section("After");  // the sections move
        for (const NorvConfigParser* doc : {&ini, &copy}) {
            for (int k = 1; k <= keys; ++k) EXPECT_EQ(doc->getint("Big", "Key" + std::to_string(k)), k * 7);
            EXPECT_FALSE(doc->has_option("Big", "key1"));
            EXPECT_FALSE(doc->has_option("Big", "Key" + std::to_string(keys + 1)));
            EXPECT_EQ(doc->get("Small", "key1"), "x");
            EXPECT_EQ(doc->line_of("Big", "Key" + std::to_string(keys)), static_cast<std::size_t>(keys + 1));
        }
        copy.set("Big", "Key1", 5);
        // A value set after reading has no line of the file, in the copy only.
        EXPECT_EQ(copy.line_of("Big", "Key1"), std::nullopt);
        EXPECT_EQ(ini.line_of("Big", "Key1"), 2u);
        EXPECT_EQ(copy.line_of("Big", "Key" + std::to_string(keys)), keys == 1 ? std::nullopt : std::optional<std::size_t>(keys + 1));
        copy.set("Big", "Extra", 6);
        EXPECT_EQ(copy.getint("Big", "Key1"), 5);
        EXPECT_EQ(copy.options("Big").front(), "Key1");
        EXPECT_EQ(copy.options("Big").back(), "Extra");
        EXPECT_EQ(ini.getint("Big", "Key1"), 7);
        EXPECT_THROW(NorvConfigParser::from_bytes(text + "[Big2]\n" + body + "Key" + std::to_string(keys) + "=1\n"),
                     DuplicateKeyError);
        // As many keys in the defaults: each shows through in a section that lacks it.
        NorvConfigParser with_defaults = NorvConfigParser::from_bytes(text + "[DEFAULT]\n" + body);
        const std::string last = "Key" + std::to_string(keys);
        EXPECT_EQ(with_defaults.getint("Small", last), keys * 7);
        EXPECT_EQ(with_defaults.line_of("Small", last), static_cast<std::size_t>(keys + 4 + keys));
        EXPECT_EQ(with_defaults.options("Small").size(), static_cast<std::size_t>(keys + 1));
        NorvConfigParser copied = with_defaults;
        copied.set("DEFAULT", last, 1);
        EXPECT_EQ(copied.get("Small", last), "1");
        EXPECT_EQ(with_defaults.getint("Small", last), keys * 7);
    }
}
