// plantctl migrate on copies of the demo kelda plant: what it writes, what it refuses, and that
// the migrated example in the repository is what the command makes of the demo plant. tevo
// --morva serving a migrated plant is in the web mode's tests.
#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using plantlib::Record;
using testing::HasSubstr;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempPlant;

namespace {

const fs::path EXAMPLES = fs::path(TEVO_SOURCE_DIR) / "examples";

// Every file below a folder with its bytes ("" for an empty tree or a missing folder).
std::map<std::string, std::string> _tree(const fs::path& root) {
    std::map<std::string, std::string> all;
    if (!fs::exists(root)) return all;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) all[fs::relative(e.path(), root).generic_string()] = read_file(e.path());
    return all;
}

std::vector<Record> _report(const std::string& out) {
    std::vector<Record> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(plantlib::parse_json(line));
    return lines;
}

class Migrate : public testing::Test {
protected:
    void SetUp() override { fs::copy(EXAMPLES / "kelda", plant_.path("kelda"), fs::copy_options::recursive); }
    RunResult migrate(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"migrate", plant_.path("kelda").string(), plant_.path("morva").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return testing_support::run_program(PLANTCTL_BINARY, args);
    }
    TempPlant plant_;
};

// The example is made by the command, never by hand: run from examples/kelda, as the README
// says, it gives the example's files byte for byte, and the conversion's structure unchanged.
TEST_F(Migrate, TheMigratedExampleIsWhatTheCommandMakesOfTheDemoPlant) {
    RunResult r = testing_support::run_program(PLANTCTL_BINARY, {"migrate", ".", plant_.path("morva").string()},
                                               EXAMPLES / "kelda");
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> example = _tree(EXAMPLES / "kelda-converted");
    example.erase("README.md");
    EXPECT_EQ(_tree(plant_.path("morva")), example) << "regenerate examples/kelda-converted with plantctl migrate";

    const fs::path set = EXAMPLES / "kelda/set";
    RunResult converted = testing_support::run_program(
        PLANTCTL_BINARY, {"convert", (set / "base.ini").string(), (set / "parameters.ini").string(),
                          (set / "settings.ini").string()});
    ASSERT_EQ(converted.status, 0) << converted.err;
    // convert prints through standard output, in this system's line ends.
    EXPECT_EQ(testing_support::host_lines(plant_.read("morva/set/structure.hjson")), converted.out);
    EXPECT_EQ(plant_.read("morva/comm/placemnt.ini"), read_file(EXAMPLES / "kelda/comm/placemnt.ini"));
}

TEST_F(Migrate, ReportsWhatItTookOverAndWhatItCouldNotCarry) {
    // A moisture beyond its limits is carried and listed; the miscellaneous values have no node.
    std::string params = plant_.read("kelda/set/parameters.ini");
    for (const char* from : {"[Aggregate_Bin1_Silo1]\r\nHumidity_Theoretical=4.5", "[AggregateSilo1]\r\nHumidity_Theoretical=4.5"}) {
        std::string f = from;
        params.replace(params.find(f), f.size(), f.substr(0, f.size() - 3) + "17.5");
    }
    plant_.write("kelda/set/parameters.ini", params);
    // The lift's vibration delay bounded apart from the silos': two node types, two entries.
    std::string cfg = plant_.read("kelda/tevo/data/tevo.cfg");
    const std::string lift = "[Lift]\r\nVibration_Start_Delay=0.0;30.0";
    cfg.replace(cfg.find(lift), lift.size(), "[Lift]\r\nVibration_Start_Delay=0.0;20.0");
    plant_.write("kelda/tevo/data/tevo.cfg", cfg);
    // A kind word the captions lack: the scales' names are listed, not invented.
    std::string words = plant_.read("kelda/lingual/data/tevo.ini");
    words.erase(words.find("Scale=V\xE1ha\r\n"), 12);
    plant_.write("kelda/lingual/data/tevo.ini", words);
    RunResult r = migrate();
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Record> report = _report(r.out);
    std::map<std::string, std::vector<Record>> by_kind;
    for (const Record& line : report) by_kind[line.at("kind").get<std::string>()].push_back(line);

    EXPECT_THAT(r.out, HasSubstr(R"({"kind":"value","node":"AggregateSilo1","parameter":"humidity_theoretical","value":17.5,"kelda_node":"AggregateSilo1","kelda_parameter":"Humidity_Theoretical"})"));
    EXPECT_THAT(r.out, HasSubstr(R"({"kind":"value","node":"Mixer1","parameter":"lubrication_interval","value":14400,"kelda_node":"Mixer1","kelda_parameter":"Lubricating_Interval","kelda_value":4})"));
    ASSERT_EQ(by_kind["out_of_limits"].size(), 1u);
    EXPECT_EQ(by_kind["out_of_limits"][0].at("limits"), "(0.0 - 15.0)");
    EXPECT_EQ(plantlib::read_hjson_file(plant_.path("morva/set/parameters.hjson")).at("AggregateSilo1").at("humidity_theoretical"), 17.5);
    EXPECT_EQ(by_kind["no_morva_name"].size(), 4u);  // the four values of [Miscellaneous]

    // Capacity's limits differ by material: the schema takes the range common to all, and the
    // report gives every material's range, so that a technician decides.
    Record capacity;
    for (const Record& d : by_kind["limits_differ"])
        if (d.at("schema_key") == "capacity") capacity = d;
    ASSERT_TRUE(capacity.is_object()) << r.out;
    EXPECT_EQ(capacity.at("chosen"), "common");
    EXPECT_EQ(capacity.at("schema"), plantlib::parse_json(R"({"type":"float","min":0.0,"max":30.0,"nullable":false})"));
    EXPECT_EQ(capacity.at("limits").dump(),
              R"j([{"section":"Aggregate_Bin","kelda_parameter":"Capacity","limits":"(0 - 3000)"},)j"
              R"j({"section":"Admixture_Bin","kelda_parameter":"Capacity","limits":"(0.0 - 30.0)"},)j"
              R"j({"section":"Cement_Bin","kelda_parameter":"Capacity","limits":"(0 - 1000)"},)j"
              R"j({"section":"Water_Bin","kelda_parameter":"Capacity","limits":"(0 - 600)"}])j");
    // The aggregate bins' 2500 kg lies within their own limits but beyond the common range.
    bool bin_listed = false;
    for (const Record& o : by_kind["out_of_schema"]) bin_listed |= o.at("node") == "AggregateBin1" && o.at("parameter") == "capacity";
    EXPECT_TRUE(bin_listed);

    Record schema = plantlib::read_hjson_file(plant_.path("morva/set/schema.hjson"));
    EXPECT_EQ(schema.at("humidity_theoretical"),
              plantlib::parse_json(R"({"type":"float","min":0.0,"max":15.0,"unit":"%","nullable":false})"));
    EXPECT_EQ(schema.at("lubrication_interval").at("max"), 24 * 3600);
    EXPECT_EQ(schema.at("Lift:vibrate_after").at("max"), 20.0);
    EXPECT_EQ(schema.at("Silo:vibrate_after").at("max"), 30.0);
    EXPECT_FALSE(schema.contains("vibrate_after"));
    Record captions = plantlib::read_json_file(plant_.path("morva/work/captions.json"));
    EXPECT_EQ(captions.at("humidity_theoretical"), "Vlhkost");
    EXPECT_EQ(captions.at("AggregateBin"), "Násypka");
    EXPECT_EQ(captions.at("moistures"), "Vlhkosti");
    EXPECT_FALSE(captions.contains("AggregateScale"));
    std::vector<std::string> uncaptioned;
    for (const Record& n : by_kind["no_caption"]) uncaptioned.push_back(n.at("word").get<std::string>());
    EXPECT_EQ(uncaptioned, (std::vector<std::string>{"AggregateScale", "AdmixtureScale", "CementScale", "WaterScale"}));
    EXPECT_EQ(by_kind["file"].size(), 5u);

    RunResult table = migrate({"--force", "--dry-run", "--table"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out.substr(0, table.out.find('\n')).substr(0, 4), "kind");
    EXPECT_THAT(table.out, testing::ContainsRegex("\nout_of_limits +AggregateSilo1 +humidity_theoretical +17.5 "));
}

// Bad input: exit 1, a message naming the file (and the line where there is one), nothing written.
TEST_F(Migrate, RefusesWhatItCannotReadAndWritesNothing) {
    const std::string params = plant_.read("kelda/set/parameters.ini");
    const std::string base = plant_.read("kelda/set/base.ini");
    struct Case {
        const char* name;
        const char* file;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"damaged base.ini", "kelda/set/base.ini", base + "Mixers 1\r\n", "base.ini: line 192: \"Mixers 1\""},
        {"base.ini without a required key", "kelda/set/base.ini",
         std::string(base).replace(base.find("Lifts=1\r\n"), 9, ""), "Lifts"},
        {"parameters.ini saved as UTF-8", "kelda/set/parameters.ini",
         params + "[AggregateSilo9]\r\nNote=P\xC3\xADsek\r\n", "parameters.ini, line 375: \"Note=Písek\" is UTF-8 text"},
        {"parameters.ini saved as UTF-16", "kelda/set/parameters.ini", std::string("\xFF\xFE[\0G\0", 6),
         "parameters.ini, line 1: begins with a UTF-16 byte order mark"},
        {"a decimal comma", "kelda/set/parameters.ini",
         std::string(params).replace(params.find("Humidity_Theoretical=6.2"), 24, "Humidity_Theoretical=6,2"),
         "parameters.ini, line 23: Humidity_Theoretical=6,2 in [Aggregate_Bin1_Silo2] is not a number"},
        {"no base.ini", "kelda/set/base.ini", "", "no "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "no base.ini") fs::remove(plant_.path(c.file));
        else plant_.write(c.file, c.bytes);
        RunResult r = migrate();
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_THAT(r.err, HasSubstr("plantctl: "));
        EXPECT_FALSE(fs::exists(plant_.path("morva")));
        EXPECT_EQ(r.out, "");
        plant_.write("kelda/set/base.ini", base);
        plant_.write("kelda/set/parameters.ini", params);
    }
}

TEST_F(Migrate, RefusesANonEmptyTargetWithoutForceAndADryRunWritesNothing) {
    plant_.write("morva/set/notes.txt", "keep me");
    RunResult refused = migrate();
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("is not empty; --force writes into it"));
    EXPECT_EQ(_tree(plant_.path("morva")).size(), 1u);

    RunResult dry = migrate({"--dry-run", "--force"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_THAT(dry.out, HasSubstr("\"kind\":\"file\",\"path\":\"set/schema.hjson\""));
    EXPECT_EQ(_tree(plant_.path("morva")), (std::map<std::string, std::string>{{"set/notes.txt", "keep me"}}));
    RunResult dry_new = testing_support::run_program(
        PLANTCTL_BINARY, {"migrate", plant_.path("kelda").string(), plant_.path("new").string(), "--dry-run"});
    ASSERT_EQ(dry_new.status, 0) << dry_new.err;
    EXPECT_FALSE(fs::exists(plant_.path("new")));

    // --force writes the plant's files beside the others and replaces an earlier migration's.
    plant_.write("morva/set/schema.hjson", "{}");
    RunResult forced = migrate({"--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(plant_.read("morva/set/notes.txt"), "keep me");
    EXPECT_NE(plant_.read("morva/set/schema.hjson"), "{}");
    EXPECT_EQ(_tree(plant_.path("morva")).size(), 6u);
    EXPECT_FALSE(fs::exists(plant_.path("morva/set/schema.hjson.tmp")));

    // Optional files missing: a WARNING naming each, and a plant without them.
    fs::remove(plant_.path("kelda/comm/placemnt.ini"));
    fs::remove(plant_.path("kelda/tevo/data/tevo.cfg"));
    RunResult bare = testing_support::run_program(
        PLANTCTL_BINARY, {"migrate", plant_.path("kelda").string(), plant_.path("bare").string()});
    ASSERT_EQ(bare.status, 0) << bare.err;
    EXPECT_THAT(bare.err, HasSubstr("WARNING: " + plant_.path("kelda/comm/placemnt.ini").generic_string() + " not found"));
    EXPECT_THAT(bare.err, HasSubstr("tevo.cfg not found"));
    EXPECT_FALSE(fs::exists(plant_.path("bare/comm/placemnt.ini")));
}

// A file that cannot be written after others were: the files already replaced get their old
// bytes back, new ones and the folders made for them go, and the failure is the exit status.
TEST_F(Migrate, AFailedWritePutsBackWhatItHadWritten) {
    plant_.write("morva/set/schema.hjson", "{ earlier: {} }\n");
    plant_.write("morva/work", "a file where the working folder should be");
    const std::map<std::string, std::string> before = _tree(plant_.path("morva"));
    RunResult r = migrate({"--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("captions.json"));
    EXPECT_EQ(_tree(plant_.path("morva")), before);
    EXPECT_FALSE(fs::exists(plant_.path("morva/comm")));
}

}  // namespace
