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

    const std::string bad = r.plant.write("bad.jsons", "{\"t\": 1}\n{\"t\": 2,}\n").string();
    RunResult not_json = plantctl({"stream", bad});
    EXPECT_EQ(not_json.status, 1);
    EXPECT_EQ(not_json.out, testing_support::host_lines("{\"t\": 1}\n"));
    EXPECT_THAT(not_json.err, StartsWith("plantctl: not JSON in " + bad + ", line 2, column "));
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
