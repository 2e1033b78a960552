// plantctl stream, run as a technician runs it, on recordings in a temporary folder.
#include "plantlib/text/record.h"
#include "temp_plant.h"
#include "xz_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using plantlib::Record;
using testing::HasSubstr;
using testing::StartsWith;
using namespace testing_support;

namespace {

RunResult plantctl(const std::vector<std::string>& args) { return run_program(PLANTCTL_BINARY, args); }

std::string msgpack_of(std::initializer_list<const char*> records) {
    std::string out;
    for (const char* r : records) {
        std::vector<std::uint8_t> bytes = Record::to_msgpack(Record::parse(r));
        out.append(bytes.begin(), bytes.end());
    }
    return out;
}

// One recording of each form, times interleaved so that the merge shows.
struct Recordings {
    TempPlant plant;
    std::string jsons = plant.write("a.jsons", "10:00 {\"t\": 1, \"src\": \"a\"}\n{\"t\": 5, \"src\": \"a\", \"s\": \"\xc5\xbd\"}\n").string();
    std::string jsons_xz = plant.write("b.jsons.xz", xz_compress("{\"t\": 2, \"src\": \"b\"}\r\n{\"t\": 5, \"src\": \"b\", \"v\": NaN}\r\n")).string();
    std::string msgpack = plant.write("c.msgpack", msgpack_of({R"({"t": 3, "src": "c"})", R"({"t": 8.5, "src": "c"})"})).string();
    std::string msgpack_xz = plant.write("d.msgpack.xz", xz_compress(msgpack_of({R"({"t": 4, "src": "d"})"}))).string();
};

TEST(PlantctlStream, MergesEveryFormInTimeOrderAndPrintsJsonLines) {
    if (!plantlib::HAVE_XZ) GTEST_SKIP() << "two of the forms are xz: " << plantlib::WITHOUT_XZ;
    Recordings r;
    RunResult all = plantctl({"stream", r.jsons, r.jsons_xz, r.msgpack, r.msgpack_xz});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out,
              "{\"t\": 1, \"src\": \"a\"}\n{\"t\": 2, \"src\": \"b\"}\n{\"t\": 3, \"src\": \"c\"}\n{\"t\": 4, \"src\": \"d\"}\n"
              "{\"t\": 5, \"src\": \"a\", \"s\": \"\\u017d\"}\n{\"t\": 5, \"src\": \"b\", \"v\": NaN}\n{\"t\": 8.5, \"src\": \"c\"}\n");
    EXPECT_EQ(all.err, "");

    RunResult range = plantctl({"stream", "--since", "2", "--till", "4.5", r.msgpack_xz, r.jsons, r.jsons_xz, r.msgpack});
    EXPECT_EQ(range.status, 0) << range.err;
    EXPECT_EQ(range.out, "{\"t\": 2, \"src\": \"b\"}\n{\"t\": 3, \"src\": \"c\"}\n{\"t\": 4, \"src\": \"d\"}\n");
}

TEST(PlantctlStream, SavesIntoTheOutputAndDrawsTheProgressBarWhenAsked) {
    Recordings r;
    const std::string out = r.plant.path("merged.jsons").string();
    RunResult saved = plantctl({"stream", "--since", "0", "--till", "10", "--progress", "--output", out, r.jsons, r.msgpack});
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out, "");
    EXPECT_EQ(r.plant.read("merged.jsons"),testing_support::host_lines(
              "{\"t\": 1, \"src\": \"a\"}\n{\"t\": 3, \"src\": \"c\"}\n{\"t\": 5, \"src\": \"a\", \"s\": \"\\u017d\"}\n"
              "{\"t\": 8.5, \"src\": \"c\"}\n"));
    EXPECT_FALSE(std::filesystem::exists(out + "_"));
    EXPECT_THAT(saved.err, HasSubstr("\r["));
    EXPECT_THAT(saved.err, HasSubstr(" 10%  0 records"));
    EXPECT_THAT(saved.err, HasSubstr("100%  4 records  0:00:"));
    EXPECT_EQ(saved.err.back(), '\n');

    // Standard error is no terminal here: without --progress no bar.
    RunResult quiet = plantctl({"stream", "--since", "0", "--till", "10", r.jsons});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST(PlantctlStream, DamageEndsTheOutputWithOneLineNamingFileAndPosition) {
    Recordings r;
    std::string lines;
    for (int i = 0; i < 5000; ++i) lines += "{\"t\": " + std::to_string(i) + ", \"pad\": \"" + std::to_string(i * 31) + "\"}\n";
    const std::string xz = xz_compress(lines);
    const std::string cut = r.plant.write("cut.jsons.xz", xz.substr(0, xz.size() / 2)).string();
    RunResult damaged = plantctl({"stream", cut});
    EXPECT_EQ(damaged.status, 1);
    if (plantlib::HAVE_XZ) {
        EXPECT_THAT(damaged.out, StartsWith("{\"t\": 0, \"pad\": \"0\"}\n{\"t\": 1, \"pad\": \"31\"}\n"));
        EXPECT_EQ(damaged.out.back(), '\n');  // whole lines only
        EXPECT_EQ(damaged.err, "plantctl: xz data cut off in " + cut + " at compressed byte " + std::to_string(xz.size() / 2) + "\n");
    } else {
        EXPECT_EQ(damaged.out, "");
        EXPECT_EQ(damaged.err, testing_support::host_lines("plantctl: cannot read " + cut + ": " +
                                                         std::string(plantlib::WITHOUT_XZ) + "\n"));
    }

}

TEST(PlantctlStream, EveryRecordPassedOverIsAWarningNamingFileAndLineAndStrictFailsOnIt) {
    TempPlant plant;
    const std::string bad = plant.write("bad.jsons", "{\"t\": 1}\n{\"t\": 2,}\n\n{\"t\": 3\n{\"t\": 4}\n").string();
    const std::string late = plant.write("late.jsons", "{\"t\": 2}\n{\"t\": 1.5}\n{\"t\": 6}\n").string();
    const std::string out = plant.path("out.jsons").string();
    plant.write("out.jsons", "as before\n");

    RunResult damaged = plantctl({"stream", bad});
    EXPECT_EQ(damaged.status, 0) << damaged.err;
    EXPECT_EQ(damaged.out, host_lines("{\"t\": 1}\n{\"t\": 4}\n"));
    EXPECT_THAT(damaged.err, HasSubstr(": WARNING: passed over: not JSON in " + bad + ", line 2, column 9"));
    EXPECT_THAT(damaged.err, HasSubstr(host_lines(": WARNING: passed over: no whole JSON object in " + bad + ", line 4\n")));

    RunResult merged = plantctl({"stream", late, bad});
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, host_lines("{\"t\": 1}\n{\"t\": 2}\n{\"t\": 4}\n{\"t\": 6}\n"));
    EXPECT_THAT(merged.err, HasSubstr(host_lines(": WARNING: passed over: " + late + ", line 2: \"t\" 1.5 is earlier than 2 before it\n")));

    for (const std::string& file : {bad, late}) {
        SCOPED_TRACE(file);
        RunResult strict = plantctl({"stream", "--strict", "--output", out, late, file});
        EXPECT_EQ(strict.status, 1);
        EXPECT_THAT(strict.err, HasSubstr(host_lines("(--strict)\n")));
        EXPECT_EQ(plant.read("out.jsons"), "as before\n");
    }
}

TEST(PlantctlStream, WritesTheFormItsOutputNamesAndRefusesAnUnknownOneBeforeReading) {
    Recordings r;
    const std::string printed = plantctl({"stream", r.jsons, r.msgpack}).out;
    ASSERT_EQ(printed, host_lines("{\"t\": 1, \"src\": \"a\"}\n{\"t\": 3, \"src\": \"c\"}\n"
                                  "{\"t\": 5, \"src\": \"a\", \"s\": \"\\u017d\"}\n{\"t\": 8.5, \"src\": \"c\"}\n"));
    for (const char* name : {"out.jsons", "out.jsons.xz", "out.msgpack", "out.msgpack.xz"}) {
        SCOPED_TRACE(name);
        const std::string out = r.plant.path(name).string();
        RunResult saved = plantctl({"stream", "--output", out, r.jsons, r.msgpack});
        if (!plantlib::HAVE_XZ && std::string(name).ends_with(".xz")) {
            EXPECT_EQ(saved.status, 1);
            EXPECT_THAT(saved.err, HasSubstr(plantlib::WITHOUT_XZ));
            continue;
        }
        EXPECT_EQ(saved.status, 0) << saved.err;
        EXPECT_EQ(plantctl({"stream", out}).out, printed);
        EXPECT_FALSE(std::filesystem::exists(out + "_"));
    }
    EXPECT_EQ(r.plant.read("out.msgpack"), msgpack_of({R"({"t": 1, "src": "a"})", R"({"t": 3, "src": "c"})",
                                                        "{\"t\": 5, \"src\": \"a\", \"s\": \"\u017d\"}", R"({"t": 8.5, "src": "c"})"}));

    RunResult refused = plantctl({"stream", "--output", r.plant.path("out.csv").string(), r.plant.path("missing.jsons").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, host_lines("plantctl: " + r.plant.path("out.csv").string() +
                                          ": not a record stream file (.jsons, .jsons.xz, .msgpack, .msgpack.xz)\n"));
    EXPECT_FALSE(std::filesystem::exists(r.plant.path("out.csv")));
}

// One file and no window copies each line's text where it is in the writers' form already; any
// other text must come out as the writers write its record, exactly as through the merge.
TEST(PlantctlStream, ACopiedLineIsAlwaysInTheWritersForm) {
    TempPlant plant;
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {R"({"t": 1, "a": [1, 2.5, null, true, false], "b": {"c": "x\"y\\z\n\u0001\u00e9"}})",
         R"({"t": 1, "a": [1, 2.5, null, true, false], "b": {"c": "x\"y\\z\n\u0001\u00e9"}})"},
        {R"({"t":1,"a":2})", R"({"t": 1, "a": 2})"},
        {R"({"t": 1,  "a": 2})", R"({"t": 1, "a": 2})"},
        {R"({"t": 1.50, "a": 1e2, "b": 2E-1, "c": 5.0})", R"({"t": 1.5, "a": 100.0, "b": 0.2, "c": 5.0})"},
        {R"({"t": -0, "a": 12345678901234567890})", R"({"t": 0, "a": 12345678901234567890})"},
        {R"({"t": 1, "s": "\u00E9\/\u0041\t"})", R"({"t": 1, "s": "\u00e9/A\t"})"},
        {"{\"t\": 1, \"s\": \"\xc5\xbd\x7f\"}", R"({"t": 1, "s": "\u017d\u007f"})"},
        {R"({"t": 1, "a": 1, "a": 2})", R"({"t": 1, "a": 2})"},
        {R"({"t": 2, "a": NaN, "b": -Infinity})", R"({"t": 2, "a": NaN, "b": -Infinity})"},
    };
    std::string in, expected;
    for (const Case& c : cases) {
        in += std::string("12:00 ") + c.in + " trailing\r\n";
        expected += std::string(c.out) + "\n";
    }
    const std::string fn = plant.write("lines.jsons", in).string();
    RunResult copied = plantctl({"stream", fn});
    EXPECT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(copied.out, host_lines(expected));
    EXPECT_EQ(copied.err, "");
    // A window makes every record go through the reader and the writer.
    EXPECT_EQ(plantctl({"stream", "--since", "-1000", fn}).out, host_lines(expected));
}

TEST(PlantctlStream, RefusesWhatItCannotRead) {
    Recordings r;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string in_err;
    };
    const Case cases[] = {
        {"an unknown suffix", {"stream", r.plant.write("x.csv", "").string()}, 1, "not a record stream file"},
        {"a missing file", {"stream", r.plant.path("missing.jsons").string()}, 1, "plantctl: cannot open"},
        {"progress without both bounds", {"stream", "--progress", "--since", "1", r.jsons}, 2, "--progress needs --since and --till"},
        {"a bound that is no number", {"stream", "--till", "soon", r.jsons}, 2, "--till takes a number"},
        {"no file", {"stream"}, 2, "Usage:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult res = plantctl(c.args);
        EXPECT_EQ(res.status, c.status);
        EXPECT_THAT(res.err, HasSubstr(c.in_err));
        EXPECT_EQ(res.out, "");
    }
}

}  // namespace
