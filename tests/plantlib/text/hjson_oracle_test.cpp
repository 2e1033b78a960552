// Our Hjson against the reference implementation (node with the npm package of tests/oracle):
// the same texts must read the same in both, and what either writer writes must read the same
// in both. The reference keeps numbers as doubles and orders index-like keys ("0", "42") first,
// so numbers compare by value and such maps without order.
#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"

#include "record_gen.h"
#include "temp_plant.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

using plantlib::Record;

namespace {

const std::string ORACLE_DIR = std::string(TEVO_SOURCE_DIR) + "/tests/oracle";

struct Answer {
    std::optional<Record> ok;
    std::string error;
};

// Why the oracle cannot run here, or nullopt when it can.
std::optional<std::string> oracle_missing() {
    if (std::system("command -v node >/dev/null 2>&1") != 0) return "node is not installed";
    if (!std::filesystem::exists(ORACLE_DIR + "/node_modules/hjson"))
        return "the npm package hjson is not installed: run npm install in tests/oracle (scripts/test.sh does)";
    return std::nullopt;
}

#define SKIP_WITHOUT_ORACLE()                                                              \
    do {                                                                                   \
        if (auto why = oracle_missing()) GTEST_SKIP() << "reference Hjson unavailable: " << *why; \
    } while (0)

std::vector<Answer> ask(const char* op, const Record& items) {
    const Record request = {{"op", op}, {"items", items}};
    auto run = testing_support::run_program("node", {ORACLE_DIR + "/hjson_oracle.js"}, {},
                                            plantlib::json_text(request, plantlib::JsonForm::plain));
    if (run.status != 0) throw std::runtime_error("the oracle failed: " + run.err);
    std::vector<Answer> answers;
    for (const Record& a : plantlib::parse_json(run.out, "oracle answer")) {
        if (a.contains("ok"))
            answers.push_back({a.at("ok"), {}});
        else
            answers.push_back({std::nullopt, a.at("error").get<std::string>()});
    }
    if (answers.size() != items.size()) throw std::runtime_error("the oracle answered a different count");
    return answers;
}

std::optional<Record> ours(const std::string& text) {
    try {
        return plantlib::parse_hjson(text);
    } catch (const plantlib::HjsonSyntaxError&) {
        return std::nullopt;
    }
}

bool index_like(const std::string& k) {
    if (k.empty() || k.size() > 10 || (k[0] == '0' && k.size() > 1)) return false;
    for (char c : k)
        if (c < '0' || c > '9') return false;
    return std::stoull(k) < 4294967295ULL;
}

// The first difference between two documents, as a path and what differs; empty when the same.
std::string difference(const Record& a, const Record& b, const std::string& path = "$") {
    if (a.is_number() && b.is_number())
        return a.get<double>() == b.get<double>() ? "" : path + ": " + a.dump() + " vs " + b.dump();
    if (a.type() != b.type()) return path + ": " + a.dump() + " vs " + b.dump();
    if (a.is_array()) {
        if (a.size() != b.size()) return path + ": list lengths " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
        for (std::size_t k = 0; k < a.size(); ++k)
            if (std::string d = difference(a[k], b[k], path + "[" + std::to_string(k) + "]"); !d.empty()) return d;
        return "";
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return path + ": map sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
        bool ordered = true;
        for (const auto& [k, v] : a.items()) ordered = ordered && !index_like(k);
        auto bi = b.begin();
        for (const auto& [k, v] : a.items()) {
            if (!b.contains(k)) return path + ": key " + Record(k).dump() + " missing";
            if (ordered && bi.key() != k) return path + ": key order " + Record(k).dump() + " vs " + Record(bi.key()).dump();
            ++bi;
            if (std::string d = difference(v, b.at(k), path + "." + k); !d.empty()) return d;
        }
        return "";
    }
    return a == b ? "" : path + ": " + a.dump() + " vs " + b.dump();
}

// A longer or different random run than the default one, for example
// HJSON_FUZZ_COUNT=100000 HJSON_FUZZ_RECORDS=20000 HJSON_FUZZ_SEED=3.
int env_or(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

// Texts made of Hjson's syntax pieces in random order: most are broken, some odd but valid.
std::vector<std::string> random_hjson_texts(int count) {
    static const char* const PIECES[] = {
        "a: ", "b:", "\"k\": ", "'q': ", "k y: ", "\n", "\r\n", "\r", " ", "\t", "{", "}", "[", "]", ",", ":",
        "'''", "''", "'", "\"", "\"x\"", "'y'", "\"\\u00e9\\n\"", "\"\\q\"", "# c", "// c", "/* c */", "/*", "*/",
        "1", "-2.5", "1e5", "007", "0", ".5", "true", "false", "null", "truex", "3 apples", "\\", "\xC3\xA9",
        "\xF0\x9F\x98\x80", "\xC2\xA0", "\xE2\x80\xA8", "\xEF\xBB\xBF", "x", "  '''\n  line\n  '''"};
    std::mt19937 rng(static_cast<unsigned>(env_or("HJSON_FUZZ_SEED", 7)));
    std::uniform_int_distribution<int> piece(0, static_cast<int>(std::size(PIECES)) - 1), length(1, 14);
    std::vector<std::string> texts;
    for (int k = 0; k < count; ++k) {
        std::string t;
        for (int n = length(rng); n > 0; --n) t += PIECES[piece(rng)];
        texts.push_back(t);
    }
    return texts;
}

const char* const HANDWRITTEN[] = {
    "# comments\na: 1 // x\n/* b\n */ b: x # y\n",
    "a: 3 apples\nb: 1.0\nc: 01\nd: 1.\ne: -.5\nf: 1e400\ng: 1e-400\nh: -0\ni: 12345678901234567890",
    "a: true x\nb: null # c\nc: [true,false,null]\nd: truex",
    "{a: 1, b: 2,}",
    "[\n  1\n  x y\n  'q',\n]",
    "a: '''\n     x\n      y\n   z\n     '''",
    "a: '''one'''\r\nb: '''\r\n  p\r\n  q\r\n  '''\r\n",
    "kl\xC3\xAD\xC4\x8D: '''\n        x\n        '''",
    "\xF0\x9F\x98\x80: '''\n        x\n         y\n        '''",
    "a:\n  b\nc: 1",
    "a\n: 1",
    "a: 'x' b: 2",
    "a: 1\nb: 2\na: 3",
    "2: x\n1: y\nb: z",
    "",
    "5",
    "a: 1}",
    "a: 1\n/* b: 2",
    "a:",
    "a: x\xC2\xA0\nb: 5\xC2\xA0\nc: \xC2\xA0true",
    "{a: 1\nb: 2",
    "ok: 1\nsilo 3: 1",
    "{a: \"x\ny\"}",
    "{a: }",
    "{a,b: 1}",
    "{: 1}",
    "{\"a\" 1}",
    "a: \"\\u00e9\\ud83d\\ude00\\n\\t\\/\"",
    "{a: 1\nb: x}\n",
    "a: [1, 2.5,3 # c\n-4 /* c */]",
};

TEST(HjsonOracle, TextsReadTheSameAsInTheReference) {
    SKIP_WITHOUT_ORACLE();
    std::vector<std::string> texts(std::begin(HANDWRITTEN), std::end(HANDWRITTEN));
    for (std::string& t : random_hjson_texts(env_or("HJSON_FUZZ_COUNT", 4000))) texts.push_back(std::move(t));
    Record items = Record::array();
    for (const std::string& t : texts) items.push_back(t);
    const std::vector<Answer> theirs = ask("parse", items);
    int agreed_values = 0;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        SCOPED_TRACE(Record(texts[k]).dump());
        const std::optional<Record> mine = ours(texts[k]);
        if (!theirs[k].ok) {
            EXPECT_FALSE(mine) << "the reference refuses it (" << theirs[k].error << "), we read " << mine->dump();
            continue;
        }
        ASSERT_TRUE(mine) << "the reference reads " << theirs[k].ok->dump();
        EXPECT_EQ(difference(*mine, *theirs[k].ok), "");
        ++agreed_values;
        if (HasFailure()) break;
    }
    EXPECT_GT(agreed_values, 300) << "the random texts should hold enough valid documents";
}

std::vector<Record> corpus_records() {
    std::vector<Record> records = {
        Record::parse(R"({"AggregateSilo1": {"_type": "Silo", "humidity_theoretical": 4.5, "sink": "AggregateBin1"}})"),
        Record::parse(R"({"a": "\"x'", "b": " x\"", "c": "a\r\nb", "d": "x\n'''", "e": "\t", "f": ""})"),
        Record::parse(R"({"n": [7, 7.0, -0.0, 1e-7, 1e300, 5e-324, 1e16, 0.1]})"),
        Record::parse(R"({"1": "x", "0": "y", "k": {"10": [], "2": {}}})"),
        Record("a: b"),
        Record("plain root"),
        Record::parse(R"(["x\ny", "", " ", "true", "#", [[], {}]])"),
    };
    std::mt19937 rng(static_cast<unsigned>(env_or("HJSON_FUZZ_SEED", 99)));
    for (int k = 0, n = env_or("HJSON_FUZZ_RECORDS", 600); k < n; ++k) records.push_back(testing_support::random_record(rng));
    return records;
}

TEST(HjsonOracle, OurWriterReadsBackInTheReference) {
    SKIP_WITHOUT_ORACLE();
    const std::vector<Record> records = corpus_records();
    Record texts = Record::array();
    for (const Record& r : records) texts.push_back(plantlib::hjson_text(r));
    const std::vector<Answer> theirs = ask("parse", texts);
    for (std::size_t k = 0; k < records.size(); ++k) {
        SCOPED_TRACE(texts[k].get<std::string>());
        ASSERT_TRUE(theirs[k].ok) << theirs[k].error;
        EXPECT_EQ(difference(*theirs[k].ok, records[k]), "");
        if (HasFailure()) break;
    }
}

TEST(HjsonOracle, TheReferenceWriterReadsHereAsThere) {
    SKIP_WITHOUT_ORACLE();
    Record values = Record::array();
    for (const Record& r : corpus_records()) values.push_back(r);
    const std::vector<Answer> written = ask("stringify", values);
    Record texts = Record::array();
    for (const Answer& a : written) texts.push_back(a.ok.value());
    const std::vector<Answer> theirs = ask("parse", texts);
    for (std::size_t k = 0; k < texts.size(); ++k) {
        SCOPED_TRACE(texts[k].get<std::string>());
        const std::optional<Record> mine = ours(texts[k].get<std::string>());
        ASSERT_EQ(mine.has_value(), theirs[k].ok.has_value()) << theirs[k].error;
        if (mine) {
            EXPECT_EQ(difference(*mine, *theirs[k].ok), "");
        }
        if (HasFailure()) break;
    }
}

// Values that the reference writer turns into text that reads back as something else; ours
// writes them so that the reference reads them back unchanged.
TEST(HjsonOracle, ValuesTheReferenceWriterLosesSurviveOurs) {
    SKIP_WITHOUT_ORACLE();
    const Record values = Record::array({
        Record::parse(R"({"a": "\"x'"})"),         // one '''-line ending in a quote: closes early
        Record::parse(R"({"a": " x\""})"),         // one '''-line beginning with a blank: blank lost
        Record::parse(R"({"a": "a\r\nb"})"),       // CR in the '''-form: dropped
        Record::parse(R"({"a\u0001b": 1})"),       // a control character in a bare key: read as a blank
        Record("a: b"),                            // a bare root text with a colon: read as a map
    });
    const std::vector<Answer> written = ask("stringify", values);
    Record reference_texts = Record::array(), our_texts = Record::array();
    for (std::size_t k = 0; k < values.size(); ++k) {
        reference_texts.push_back(written[k].ok.value());
        our_texts.push_back(plantlib::hjson_text(values[k]));
    }
    const std::vector<Answer> from_reference = ask("parse", reference_texts);
    const std::vector<Answer> from_ours = ask("parse", our_texts);
    for (std::size_t k = 0; k < values.size(); ++k) {
        SCOPED_TRACE(values[k].dump());
        EXPECT_TRUE(!from_reference[k].ok || !difference(*from_reference[k].ok, values[k]).empty())
            << "the reference writer now keeps this value";
        ASSERT_TRUE(from_ours[k].ok) << from_ours[k].error;
        EXPECT_EQ(difference(*from_ours[k].ok, values[k]), "");
    }
}

}  // namespace
