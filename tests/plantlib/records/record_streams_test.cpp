#include "plantlib/records/record_streams.h"

#include "temp_plant.h"
#include "xz_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <ranges>
#include <sstream>
#include <thread>

using plantlib::Record;
using plantlib::RecordStream;
using testing::HasSubstr;
using testing_support::TempPlant;
using testing_support::xz_compress;

namespace {

// Streams compose with the standard range adaptors.
static_assert(std::ranges::input_range<RecordStream>);

Record J(const char* text) { return Record::parse(text); }

// Records as the writers write them, one per line: compares kinds of numbers and key order too.
std::string lines_of(const std::vector<Record>& records) {
    std::string out;
    for (const Record& r : records) out += plantlib::jsons_line(r) + "\n";
    return out;
}

// What a consumer gets: every record handed on, then the failure, if any.
struct Drained {
    std::vector<Record> records;
    std::string failure;  // the message; empty when the stream ended normally
    std::exception_ptr error;
};

Drained drain(RecordStream s) {
    Drained d;
    try {
        while (std::optional<Record> r = s.next()) d.records.push_back(std::move(*r));
    } catch (const std::exception& e) {
        d.failure = e.what();
        d.error = std::current_exception();
    }
    return d;
}

template <class Error>
bool is_kind(const std::exception_ptr& e) {
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const Error&) {
        return true;
    } catch (...) {
        return false;
    }
}

Drained drain_text(const std::string& text) {
    std::istringstream in(text);
    return drain(plantlib::read_jsons_raw(in, "test.jsons"));
}

// A stream of records with the given times that counts how many were taken from it.
RecordStream counted(std::vector<Record> records, int& taken, const char* tag = nullptr) {
    return RecordStream([records = std::move(records), &taken, tag, i = std::size_t(0)]() mutable -> std::optional<Record> {
        if (i == records.size()) return std::nullopt;
        ++taken;
        Record r = records[i++];
        if (tag) r["src"] = tag;
        return r;
    });
}

std::vector<Record> times(std::initializer_list<double> ts) {
    std::vector<Record> out;
    for (double t : ts) out.push_back(Record{{"t", t == std::floor(t) ? Record(static_cast<long long>(t)) : Record(t)}});
    return out;
}

TEST(ReadJsonsRaw, CutsEachLineFromTheFirstOpeningToTheLastClosingBrace) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;  // as written back, one per line
    };
    const Case cases[] = {
        {"text around the object", "12:00:01 {\"t\": 5, \"a\": 1} trailing text\n", "{\"t\": 5, \"a\": 1}\n"},
        {"empty lines and lines without a pair", "\n   \nno braces\n} before {\n{ no end\n", ""},
        {"every line end, and a last line without one", "{\"t\": 1}\r\n{\"t\": 2}\r{\"t\": 3}\n\r{\"t\": 4}",
         "{\"t\": 1}\n{\"t\": 2}\n{\"t\": 3}\n{\"t\": 4}\n"},
        {"the writers' non-finite reals, a real null beside them, the words inside texts",
         "{\"a\": null, \"b\": NaN, \"c\": [null, Infinity, -Infinity], \"s\": \"NaN, Infinity\"}\n",
         "{\"a\": null, \"b\": NaN, \"c\": [null, Infinity, -Infinity], \"s\": \"NaN, Infinity\"}\n"},
        {"whole and real numbers stay apart", "{\"t\": 5, \"u\": 5.0, \"e\": 1e-7, \"n\": -12}\n",
         "{\"t\": 5, \"u\": 5.0, \"e\": 1e-07, \"n\": -12}\n"},
        {"a key met twice keeps its place, the last value", "{\"t\": 1, \"a\": 2, \"t\": 3}\n", "{\"t\": 3, \"a\": 2}\n"},
        {"an integer past 64 bits", "{\"big\": 18446744073709551616}\n", "{\"big\": 1.8446744073709552e+19}\n"},
        {"UTF-8 and escapes read back as the same text", "{\"s\": \"\xc5\xbdula \\u017e \\ud83d\\ude00\"}\n",
         "{\"s\": \"\\u017dula \\u017e \\ud83d\\ude00\"}\n"},
        {"braces inside a text of the object", "x {\"s\": \"}{\"} y\n", "{\"s\": \"}{\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drained d = drain_text(c.text);
        EXPECT_EQ(d.failure, "");
        EXPECT_EQ(lines_of(d.records), c.expected);
    }
}

TEST(ReadJsonsRaw, ReadsLinesLongerThanItsBufferAndManyLines) {
    std::string text;
    const std::string long_text(3'000'000, 'x');
    text += "{\"t\": 0, \"long\": \"" + long_text + "\"}\n";
    for (int i = 1; i <= 100'000; ++i) text += "{\"t\": " + std::to_string(i) + "}\n";
    Drained d = drain_text(text);
    ASSERT_EQ(d.failure, "");
    ASSERT_EQ(d.records.size(), 100'001u);
    EXPECT_EQ(d.records[0]["long"], long_text);
    EXPECT_EQ(d.records.back(), J(R"({"t": 100000})"));

    // A long line whose lone CR is the last byte of the grown buffer: the reader must look at
    // that CR again once it knows the next byte, and not take the next line into this one.
    const std::string head = "{\"t\": 0, \"long\": \"";
    const std::size_t cr_at = 2 * (std::size_t(1) << 18) - 1;
    const std::string filler(cr_at - head.size() - 2, 'y');
    Drained cr = drain_text(head + filler + "\"}\r{\"t\": 1}\n");
    ASSERT_EQ(cr.failure, "");
    ASSERT_EQ(cr.records.size(), 2u);
    EXPECT_EQ(cr.records[0]["long"], filler);
    EXPECT_EQ(cr.records[1], J(R"({"t": 1})"));
}

TEST(RecordStreams, DamagedInputHandsOnTheRecordsBeforeThenNamesFileAndPosition) {
    std::string good = "{\"t\": 1}\n{\"t\": 2}\n";
    std::string many;
    for (int i = 0; i < 20'000; ++i) many += "{\"t\": " + std::to_string(i) + ", \"v\": \"value " + std::to_string(i * 7) + "\"}\n";
    const std::string xz = xz_compress(many);
    std::string damaged = xz;
    damaged[damaged.size() / 2] ^= 0x55;
    // The block's CRC64 lies just before the index, whose size the stream footer gives: every
    // byte of the text decodes, and only the check then fails.
    std::string bad_check = xz;
    if (plantlib::HAVE_XZ) {  // a build without xz has no xz file here, and no footer to read
        const auto footer = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(xz[xz.size() - 8 + i])); };
        const std::size_t index_size = ((footer(0) | footer(1) << 8 | footer(2) << 16 | footer(3) << 24) + 1) * 4;
        bad_check[xz.size() - 12 - index_size - 8] ^= 0x55;
    }

    const Record m1 = J(R"({"t": 1})"), m2 = J(R"({"t": 2, "s": "x"})");
    std::string packed;
    for (const Record& r : {m1, m2}) {
        std::vector<std::uint8_t> b = Record::to_msgpack(r);
        packed.append(b.begin(), b.end());
    }
    // Record 2 is {"t": 2, "s": "x"}; its last byte is the text "x".
    std::string bad_text = packed;
    bad_text.back() = '\xff';
    const std::string list_not_map = packed + "\x91\x01";
    const std::string int_key = packed + "\x81\x01\x02";
    const std::string reserved_byte = packed + "\xc1";

    TempPlant plant;
    struct Case {
        const char* name;
        std::string file;
        std::string bytes;
        RecordStream (*reader)(std::filesystem::path);
        std::size_t at_least;  // records handed on before the failure
        std::size_t at_most;
        std::vector<std::string> in_message;
        bool (*kind)(const std::exception_ptr&);
    };
    const Case cases[] = {
        {"a line that is not JSON", "a.jsons", good + "{\"t\": bad}\n{\"t\": 4}\n", plantlib::read_jsons, 2, 2,
         {"a.jsons", "line 3, column 7"}, is_kind<plantlib::JsonLineError>},
        {"text that is not UTF-8, outside the object too", "b.jsons", good + "ok \xc3\x28 {\"t\": 3}\n", plantlib::read_jsons,
         2, 2, {"not UTF-8", "b.jsons", "line 3, column 4"}, is_kind<plantlib::Utf8Error>},
        {"xz data cut off", "c.jsons.xz", xz.substr(0, xz.size() * 3 / 4), plantlib::read_jsons_xz, 1, 19'999,
         {"xz data cut off", "c.jsons.xz", "compressed byte"}, is_kind<plantlib::XzError>},
        // The decoder may hand on some damaged text before its check fails: then the text is no JSON.
        {"damaged xz data", "d.jsons.xz", damaged, plantlib::read_jsons_xz, 0, 19'999, {"d.jsons.xz"},
         is_kind<plantlib::StreamFormatError>},
        {"an xz check that fails after the whole text", "check.jsons.xz", bad_check, plantlib::read_jsons_xz, 20'000, 20'000,
         {"damaged xz data", "check.jsons.xz", "compressed byte"}, is_kind<plantlib::XzError>},
        {"no xz data at all", "e.jsons.xz", good, plantlib::read_jsons_xz, 0, 0, {"not xz data", "e.jsons.xz"},
         is_kind<plantlib::XzError>},
        {"MessagePack cut inside an object", "f.msgpack", packed.substr(0, packed.size() - 2), plantlib::read_msgpacks, 1, 1,
         {"cut off", "f.msgpack", "object 2 at byte 4"}, is_kind<plantlib::MsgpackError>},
        {"a byte MessagePack never uses", "g.msgpack", reserved_byte, plantlib::read_msgpacks, 2, 2,
         {"invalid MessagePack", "object 3"}, is_kind<plantlib::MsgpackError>},
        {"a MessagePack text that is not UTF-8", "h.msgpack", bad_text, plantlib::read_msgpacks, 1, 1,
         {"not UTF-8", "h.msgpack", "object 2"}, is_kind<plantlib::Utf8Error>},
        {"an object that is no map", "i.msgpack", list_not_map, plantlib::read_msgpacks, 2, 2, {"not a map", "object 3"},
         is_kind<plantlib::MsgpackError>},
        {"a map key that is no text", "j.msgpack", int_key, plantlib::read_msgpacks, 2, 2, {"key", "object 3"},
         is_kind<plantlib::MsgpackError>},
        {"compressed MessagePack cut off", "k.msgpack.xz", xz_compress(packed).substr(0, 30), plantlib::read_msgpacks_xz, 0, 1,
         {"k.msgpack.xz"}, is_kind<plantlib::XzError>},
        {"a missing file, at the first request", "", "", plantlib::read_jsons, 0, 0, {"cannot open", "missing.jsons"},
         is_kind<plantlib::StreamFileError>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!plantlib::HAVE_XZ && c.file.ends_with(".xz")) continue;
        const std::filesystem::path fn = c.file.empty() ? plant.path("missing.jsons") : plant.write(c.file, c.bytes);
        RecordStream s = c.reader(fn);
        Drained d = drain(std::move(s));
        EXPECT_GE(d.records.size(), c.at_least);
        EXPECT_LE(d.records.size(), c.at_most);
        for (const std::string& part : c.in_message) EXPECT_THAT(d.failure, HasSubstr(part));
        ASSERT_TRUE(d.error);
        EXPECT_TRUE(c.kind(d.error)) << d.failure;
        if (c.file != "d.jsons.xz") {
            for (std::size_t i = 0; i < d.records.size(); ++i)
                EXPECT_EQ(d.records[i]["t"], static_cast<int>(c.file[0] == 'c' ? i : i + 1));
        }
    }
}

// clang 14 cannot compile libstdc++ 12's range adaptors (the sanitizer build uses it); g++ tests them.
#if !defined(__clang__) || __clang_major__ >= 15
TEST(RecordStreams, WorkWithRangeAdaptorsAndStopWhereTheConsumerStops) {
    int taken = 0;
    RecordStream s = counted(times({1, 2, 3, 4, 5}), taken);
    std::vector<double> got;
    for (const Record& r : s | std::views::take(2)) got.push_back(r["t"].get<double>());
    EXPECT_EQ(got, (std::vector<double>{1, 2}));
    EXPECT_LE(taken, 3);
}
#endif

// A live recording through a named pipe: the records that have come are handed on, and a
// consumer that stops early (plantctl stream --till) is not held up by the decompressor's thread
// waiting for a writer that sends nothing more.
TEST(RecordStreams, AnXzPipeHandsOnWhatHasComeAndADropDoesNotWaitForItsWriter) {
    if (!plantlib::HAVE_XZ) GTEST_SKIP() << plantlib::WITHOUT_XZ;
    std::string text;
    for (int i = 0; i < 20'000; ++i) text += "{\"t\": " + std::to_string(i) + ", \"v\": \"value " + std::to_string(i * 7) + "\"}\n";
    const std::string xz = xz_compress(text);
    TempPlant plant;
    const std::filesystem::path fifo = plant.path("live.jsons.xz");
    if (!testing_support::make_fifo(fifo)) GTEST_SKIP() << "Windows has no named pipes among its files";
    std::mutex m;
    std::condition_variable cv;
    bool dropped = false, writer_gave_up = false;
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);  // opens once the reader does
        out.write(xz.data(), static_cast<std::streamsize>(xz.size() / 2));
        out.flush();
        std::unique_lock lock(m);
        writer_gave_up = !cv.wait_for(lock, std::chrono::seconds(20), [&] { return dropped; });
    });
    {
        RecordStream s = plantlib::read_jsons_xz(fifo);
        EXPECT_EQ(s.next(), J(R"({"t": 0, "v": "value 0"})"));
    }
    {
        std::lock_guard lock(m);
        dropped = true;
    }
    cv.notify_all();
    writer.join();
    EXPECT_FALSE(writer_gave_up) << "the first record or the drop waited for the writer to close the pipe";
}

TEST(RecordStreams, AFailureStaysAndNothingOpensBeforeTheFirstRequest) {
    TempPlant plant;
    RecordStream s = plantlib::read_jsons(plant.path("later.jsons"));
    plant.write("later.jsons", "{\"t\": 1}\n");  // created after the reader: still found
    EXPECT_EQ(s.next(), J(R"({"t": 1})"));
    EXPECT_EQ(s.next(), std::nullopt);
    EXPECT_EQ(s.next(), std::nullopt);

    std::istringstream in("{\"t\": 1}\n{oops}\n{\"t\": 3}\n");
    RecordStream bad = plantlib::read_jsons_raw(in, "x");
    EXPECT_TRUE(bad.next());
    EXPECT_THROW(bad.next(), plantlib::JsonLineError);
    EXPECT_THROW(bad.next(), plantlib::JsonLineError);
}

TEST(RecordStreams, CompressedAndMessagePackFilesGiveTheSameRecords) {
    std::vector<Record> records;
    for (int i = 0; i < 3000; ++i)
        records.push_back(Record{{"t", i * 0.5}, {"n", i}, {"s", "\xc5\xbd" + std::to_string(i)}, {"l", {1, nullptr, true}},
                                 {"m", {{"x", -i}}}});
    std::string text = lines_of(records), packed;
    for (const Record& r : records) {
        std::vector<std::uint8_t> b = Record::to_msgpack(r);
        packed.append(b.begin(), b.end());
    }
    TempPlant plant;
    EXPECT_EQ(lines_of(drain(plantlib::read_jsons(plant.write("a.jsons", text))).records), text);
    EXPECT_EQ(lines_of(drain(plantlib::read_msgpacks(plant.write("a.msgpack", packed))).records), text);
    std::istringstream in(packed);
    EXPECT_EQ(drain(plantlib::read_msgpacks_raw(in)).records.size(), records.size());
    if (!plantlib::HAVE_XZ) GTEST_SKIP() << "the xz half: " << plantlib::WITHOUT_XZ;
    EXPECT_EQ(lines_of(drain(plantlib::read_jsons_xz(plant.write("a.jsons.xz", xz_compress(text)))).records), text);
    EXPECT_EQ(lines_of(drain(plantlib::read_msgpacks_xz(plant.write("a.msgpack.xz", xz_compress(packed)))).records), text);
    // Two xz streams one after another are one file, as xz itself takes them.
    const std::string twice = xz_compress(text.substr(0, 100)) + xz_compress(text.substr(100));
    EXPECT_EQ(lines_of(drain(plantlib::read_jsons_xz(plant.write("b.jsons.xz", twice))).records), text);
}

// A build without liblzma (the Windows build) meets an .xz stream with the reason, not with
// damaged data.
TEST(RecordStreams, WithoutXzAnXzStreamFailsSayingSo) {
    if (plantlib::HAVE_XZ) GTEST_SKIP() << "this build reads xz";
    TempPlant plant;
    for (auto reader : {plantlib::read_jsons_xz, plantlib::read_msgpacks_xz}) {
        RecordStream s = reader(plant.write("a.xz", "\xFD" "7zXZ"));
        try {
            s.next();
            ADD_FAILURE() << "read without xz";
        } catch (const plantlib::XzError& e) {
            EXPECT_THAT(e.what(), HasSubstr(plantlib::WITHOUT_XZ));
            EXPECT_THAT(e.what(), HasSubstr("a.xz"));
        }
    }
}

TEST(ReadMsgpacks, BinaryStringsAndExtensionsBecomeBinaryValues) {
    // {"b": bin8 [1, 2], "e": fixext1 type 5 [9]}
    std::istringstream in(std::string("\x82\xa1" "b\xc4\x02\x01\x02\xa1" "e\xd4\x05\x09", 12));
    Drained d = drain(plantlib::read_msgpacks_raw(in));
    ASSERT_EQ(d.failure, "");
    ASSERT_EQ(d.records.size(), 1u);
    EXPECT_EQ(d.records[0]["b"], Record::binary({1, 2}));
    EXPECT_EQ(d.records[0]["e"], Record::binary({9}, 5));
    // JSON lines have no binary form: the writer says so, naming the record.
    d.records[0]["t"] = 12.5;
    try {
        plantlib::jsons_line(d.records[0]);
        ADD_FAILURE() << "written";
    } catch (const plantlib::StreamRecordError& e) {
        EXPECT_THAT(e.what(), HasSubstr("\"t\" 12.5"));
        EXPECT_THAT(e.what(), HasSubstr("binary"));
    }
}

TEST(FilterSinceTill, SkipsFromTheFrontAndStopsAtTheFirstRecordPastTill) {
    struct Case {
        const char* name;
        std::optional<double> since, till;
        std::vector<double> expected;
        int taken;
    };
    const Case cases[] = {
        {"both bounds, inclusive", 10, 20, {10, 15, 20}, 5},
        {"no bounds", std::nullopt, std::nullopt, {5, 10, 15, 20, 25, 12}, 6},
        {"since only", 15, std::nullopt, {15, 20, 25}, 6},
        {"till only", std::nullopt, 9.5, {5}, 2},
        {"a range nothing falls in", 30, 40, {}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int taken = 0;
        Drained d = drain(plantlib::filter_since_till(counted(times({5, 10, 15, 20, 25, 12}), taken), c.since, c.till));
        std::vector<double> got;
        for (const Record& r : d.records) got.push_back(r["t"].get<double>());
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(taken, c.taken);
    }
    Drained no_t = drain(plantlib::filter_since_till(plantlib::records_of({J(R"({"t": 1})"), J(R"({"x": 1})")}), 0.0));
    EXPECT_EQ(no_t.records.size(), 1u);
    EXPECT_TRUE(is_kind<plantlib::StreamRecordError>(no_t.error));
}

TEST(Progress, ReportsEachNewStepBeforeItsRecordAndOneAtTheEnd) {
    struct Case {
        const char* name;
        std::vector<double> ts;
        double since, till, granularity;
        std::vector<double> calls;
    };
    const Case cases[] = {
        {"steps of 0.01", {0, 0.5, 1, 1.05, 10}, 0, 10, 0.01, {0.0, 0.05, 0.1, 1.0, 1.0}},
        {"clamped to 0 and 1", {-5, 50}, 0, 10, 0.01, {0.0, 1.0, 1.0}},
        {"cut down in double precision", {0.2999, 0.57}, 0, 1, 0.01, {0.29, 0.56, 1.0}},
        {"an empty input", {}, 0, 10, 0.01, {1.0}},
        {"a coarser granularity, backwards bounds", {10, 7, 2}, 10, 0, 0.25, {0.0, 0.25, 0.75, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> calls;
        std::vector<std::size_t> calls_before_record;
        std::size_t handed = 0;
        std::vector<Record> input;
        for (double t : c.ts) input.push_back(Record{{"t", t}});
        RecordStream s = plantlib::progress(plantlib::records_of(input), c.since, c.till, [&](double p) {
            calls.push_back(p);
            calls_before_record.push_back(handed);
        }, c.granularity);
        for (const Record& r : s) {
            (void)r;
            ++handed;
        }
        ASSERT_EQ(calls.size(), c.calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_NEAR(calls[i], c.calls[i], 1e-12) << i;
        if (!c.ts.empty()) {
            EXPECT_EQ(calls_before_record[0], 0u);  // the callback runs before its record
        }
    }
    EXPECT_THROW(plantlib::progress(plantlib::records_of({}), 5, 5, [](double) {}), plantlib::StreamArgumentError);
    EXPECT_THROW(plantlib::progress(plantlib::records_of({}), 0, 5, [](double) {}, 0), plantlib::StreamArgumentError);
    Drained no_t = drain(plantlib::progress(plantlib::records_of({J("{}")}), 0, 1, [](double) {}));
    EXPECT_TRUE(is_kind<plantlib::StreamRecordError>(no_t.error));
}

TEST(MergeIterablesByT, TakesTheSmallestTimeEarlierInputsFirstHoldingOneRecordPerInput) {
    int a = 0, b = 0, c = 0;
    RecordStream merged = plantlib::merge_iterables_by_t(
        plantlib::streams_of(counted(times({1, 4}), a, "a"), plantlib::records_of({}), counted(times({1, 2, 9}), b, "b"),
                             counted({J(R"({"x": 1})")}, c, "c")));
    std::optional<Record> first = merged.next();
    EXPECT_EQ(a + b + c, 3);  // every first record before the first one handed on, nothing more
    std::string order = first->at("src").get<std::string>() + first->value("t", Record(0)).dump() + " ";
    for (const Record& r : merged) order += r.at("src").get<std::string>() + r.value("t", Record(0)).dump() + " ";
    EXPECT_EQ(order, "c0 a1 b1 b2 a4 b9 ");

    // A failure in an input comes after the record taken before it.
    std::istringstream in("{\"t\": 1}\n{broken}\n");
    Drained d = drain(plantlib::merge_iterables_by_t(plantlib::streams_of(plantlib::read_jsons_raw(in, "in"))));
    EXPECT_EQ(d.records.size(), 1u);
    EXPECT_TRUE(is_kind<plantlib::JsonLineError>(d.error));
    EXPECT_EQ(drain(plantlib::merge_iterables_by_t({})).records.size(), 0u);
}

TEST(JsonsLine, WritesTheStreamForm) {
    struct Case {
        const char* name;
        Record r;
        const char* line;
    };
    const Case cases[] = {
        {"separators and key order", J(R"({"t": 5, "b": [1, 2], "a": {"x": null, "y": true}})"),
         R"({"t": 5, "b": [1, 2], "a": {"x": null, "y": true}})"},
        {"reals", Record{{"w", 5.0}, {"f", 0.1}, {"s", 1e-5}, {"l", 1e16}, {"n", -0.0}},
         R"({"w": 5.0, "f": 0.1, "s": 1e-05, "l": 1e+16, "n": -0.0})"},
        {"non-finite reals",
         Record{{"n", std::numeric_limits<double>::quiet_NaN()}, {"p", std::numeric_limits<double>::infinity()},
                {"m", -std::numeric_limits<double>::infinity()}},
         R"({"n": NaN, "p": Infinity, "m": -Infinity})"},
        {"texts outside ASCII and control characters", Record{{"s", "\xc5\xbd\xc3\xa1\xf0\x9f\x98\x80\"\\\n\x01"}},
         R"({"s": "\u017d\u00e1\ud83d\ude00\"\\\n\u0001"})"},
        {"an empty record", Record::object(), "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plantlib::jsons_line(c.r), c.line);
    }
    EXPECT_THROW(plantlib::jsons_line(Record::array()), plantlib::StreamRecordError);
}

TEST(SaveToJsons, ReplacesTheTargetInOneStepAfterTheLastRecord) {
    TempPlant plant;
    const auto target = plant.write("signals.jsons", "old\n");
    plant.write("signals.jsons_", "stale temporary file from an earlier run\n");
    const std::vector<Record> records = {J(R"({"t": 1, "s": "Žula"})"), Record{{"t", 2.0}, {"v", std::nan("")}}};

    RecordStream nothing_yet = plantlib::save_to_jsons(target, plantlib::records_of(records));
    EXPECT_EQ(plant.read("signals.jsons_"), "stale temporary file from an earlier run\n");  // nothing before the first request

    std::size_t seen = 0;
    for (const Record& r : nothing_yet) {
        EXPECT_EQ(plantlib::jsons_line(r), plantlib::jsons_line(records[seen++]));  // NaN is no NaN
        EXPECT_EQ(plant.read("signals.jsons"), "old\n");
    }
    EXPECT_EQ(plant.read("signals.jsons"), testing_support::host_lines("{\"t\": 1, \"s\": \"\\u017dula\"}\n{\"t\": 2.0, \"v\": NaN}\n"));
    EXPECT_FALSE(std::filesystem::exists(plant.path("signals.jsons_")));
    Drained back = drain(plantlib::read_jsons(target));
    ASSERT_EQ(back.records.size(), 2u);
    EXPECT_EQ(back.records[0], records[0]);
    EXPECT_TRUE(std::isnan(back.records[1]["v"].get<double>()));

    // An empty input, fully consumed, leaves an empty target.
    EXPECT_EQ(drain(plantlib::save_to_jsons(target, plantlib::records_of({}))).failure, "");
    EXPECT_EQ(plant.read("signals.jsons"), "");
}

TEST(SaveToJsons, AnEarlyStopOrAFailureLeavesTheTargetAndThePartialTemporaryFile) {
    TempPlant plant;
    const auto target = plant.write("out.jsons", "old\n");
    {
        RecordStream s = plantlib::save_to_jsons(target, plantlib::records_of(times({1, 2, 3})));
        s.next();
    }
    EXPECT_EQ(plant.read("out.jsons"), "old\n");
    EXPECT_EQ(plant.read("out.jsons_"), testing_support::host_lines("{\"t\": 1}\n"));

    std::istringstream in("{\"t\": 1}\n{\"t\": 2}\nnot { json }\n");
    Drained d = drain(plantlib::save_to_jsons(target, plantlib::read_jsons_raw(in, "in")));
    EXPECT_EQ(d.records.size(), 2u);
    EXPECT_TRUE(is_kind<plantlib::JsonLineError>(d.error));
    EXPECT_EQ(plant.read("out.jsons"), "old\n");
    EXPECT_EQ(plant.read("out.jsons_"), testing_support::host_lines("{\"t\": 1}\n{\"t\": 2}\n"));

    Drained no_dir = drain(plantlib::save_to_jsons(plant.path("no/such/folder/x.jsons"), plantlib::records_of(times({1}))));
    EXPECT_TRUE(is_kind<plantlib::StreamFileError>(no_dir.error));
    EXPECT_THAT(no_dir.failure, HasSubstr("x.jsons_"));
}

TEST(SaveToJsons, ALinkedTargetHasTheFileItPointsToReplaced) {
    if (!testing_support::can_make_links()) GTEST_SKIP() << "this system's runtime cannot make symbolic links";
    TempPlant plant;
    const auto real = plant.write("data/real.jsons", "old\n");
    std::filesystem::create_symlink(real, plant.path("link.jsons"));
    EXPECT_EQ(drain(plantlib::save_to_jsons(plant.path("link.jsons"), plantlib::records_of(times({7})))).failure, "");
    EXPECT_TRUE(std::filesystem::is_symlink(plant.path("link.jsons")));
    EXPECT_EQ(plant.read("data/real.jsons"), "{\"t\": 7}\n");
}

TEST(AppendToJsons, CreatesTheFileAndAddsOneLinePerRecord) {
    TempPlant plant;
    const auto fn = plant.path("journal.jsons");
    plantlib::append_to_jsons(fn, J(R"({"t": 1, "k": "AggregateSilo3"})"));
    plantlib::append_to_jsons(fn, J(R"({"t": 2.5})"));
    EXPECT_EQ(plant.read("journal.jsons"), testing_support::host_lines("{\"t\": 1, \"k\": \"AggregateSilo3\"}\n{\"t\": 2.5}\n"));

    // A tail cut off by a writer that died: the next record stands on a line of its own.
    plant.write("torn.jsons", "{\"t\": 1}\n{\"t\": 2, \"k");
    plantlib::append_to_jsons(plant.path("torn.jsons"), J(R"({"t": 3})"));
    EXPECT_EQ(plant.read("torn.jsons"), "{\"t\": 1}\n{\"t\": 2, \"k" + testing_support::host_lines("\n{\"t\": 3}\n"));

    EXPECT_THROW(plantlib::append_to_jsons(plant.path("missing/x.jsons"), J("{}")), plantlib::StreamFileError);
}

}  // namespace
