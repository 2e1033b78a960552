// placemnt.ini read and written as a plant's control computer has it: Windows-1250, node-key and
// legacy silo sections, the legacy one winning where the silo-to-bin map names its bin.
#include "plantlib/plant/placements.h"

#include "plantlib/text/ini.h"
#include "plantlib/text/json_text.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using plantlib::PlacementsError;
using plantlib::Record;
using plantlib::SiloToBin;
using testing::HasSubstr;
using testing_support::TempPlant;

namespace fs = std::filesystem;

namespace {

Record _place(Record type, Record name, Record subtype = nullptr, Record name_long = nullptr,
              Record silo_minor = nullptr, Record substitution = nullptr) {
    Record r = Record::object();
    r["type"] = std::move(type);
    r["subtype"] = std::move(subtype);
    r["name"] = std::move(name);
    r["name_long"] = std::move(name_long);
    r["silo_minor"] = std::move(silo_minor);
    r["substitution"] = std::move(substitution);
    return r;
}

const SiloToBin SILO3_INTO_BIN1 = {{{"Aggregate", 3}, 1}};

const char* const NEW_THEN_LEGACY =
    "[AggregateSilo3]\r\nName=Sand\r\n\r\n[Aggregate_Bin1_Silo3]\r\nName=Gravel\r\n";
const char* const LEGACY_THEN_NEW =
    "[Aggregate_Bin1_Silo3]\r\nName=Gravel\r\n\r\n[AggregateSilo3]\r\nName=Sand\r\n";

TEST(PlacementsRead, MatchingLegacySectionWinsWhereverItStands) {
    TempPlant plant;
    struct Case {
        const char* name;
        const char* file;
        std::optional<SiloToBin> map;
        const char* expected;
    } cases[] = {
        {"node key first", NEW_THEN_LEGACY, SILO3_INTO_BIN1, "Gravel"},
        {"legacy first", LEGACY_THEN_NEW, SILO3_INTO_BIN1, "Gravel"},
        {"no map: legacy ignored", LEGACY_THEN_NEW, std::nullopt, "Sand"},
        {"empty map: legacy ignored", NEW_THEN_LEGACY, SiloToBin{}, "Sand"},
        {"silo feeds another bin", LEGACY_THEN_NEW, SiloToBin{{{"Aggregate", 3}, 2}}, "Sand"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record p = plantlib::placements_from_ini_f(plant.write("placemnt.ini", c.file).string(), c.map);
        ASSERT_EQ(p.size(), 1u) << p.dump();
        EXPECT_EQ(p.at("AggregateSilo3"), _place("Aggregate", c.expected));
    }
}

TEST(PlacementsRead, FieldsTextsAndNumbers) {
    TempPlant plant;
    std::string fn = plant
                         .write("placemnt.ini",
                                "[CementSilo2]\r\nName=Pop\xEDlek\r\nLongName=elektr\xE1rensk\xFD\r\nType=Addition\r\n"
                                "Silo_Minor=2\r\nSubstitution=1\r\n\r\n"
                                "[WaterSilo1]\r\nName=   \r\nLongName=\r\nSilo_Minor=two\r\nSubstitution=\r\n\r\n"
                                "[General]\r\nName=x\r\n\r\n"
                                "[Aggregate_Bin2_Silo07]\r\nName=\x8At\xECrk\r\nSilo_Minor=-1\r\n")
                         .string();
    Record p = plantlib::placements_from_ini_f(fn, SiloToBin{{{"Aggregate", 7}, 2}});
    Record expected = Record::object();
    expected["CementSilo2"] = _place("Cement", "Popílek", "Addition", "elektrárenský", 2, 1);
    expected["WaterSilo1"] = _place("Water", nullptr);
    expected["General"] = _place(nullptr, "x");
    expected["AggregateSilo7"] = _place("Aggregate", "Štěrk", nullptr, nullptr, -1);
    EXPECT_EQ(p, expected);
}

TEST(PlacementsRead, MissingFileGivesNoPlacements) {
    TempPlant plant;
    EXPECT_EQ(plantlib::placements_from_ini_f(plant.path("placemnt.ini").string(), SILO3_INTO_BIN1),
              Record::object());
    EXPECT_EQ(plantlib::placements_from_ini_f(plant.mkdir("dir").string()), Record::object());
}

TEST(PlacementsRead, BrokenLegacyNamesFailOnlyWithAMap) {
    TempPlant plant;
    for (const char* sec : {"Aggregate_Bin1_Silo3_Old", "My_Aggregate_Bin1_Silo3", "Aggregate_Bin_Silo3",
                            "Aggregate_Bin1_Silox"}) {
        SCOPED_TRACE(sec);
        std::string fn = plant.write("placemnt.ini", "[" + std::string(sec) + "]\r\nName=Sand\r\n").string();
        try {
            plantlib::placements_from_ini_f(fn, SILO3_INTO_BIN1);
            ADD_FAILURE() << "read succeeded";
        } catch (const PlacementsError& e) {
            EXPECT_THAT(e.what(), HasSubstr(sec));
            EXPECT_THAT(e.what(), HasSubstr(fn));
        }
        EXPECT_EQ(plantlib::placements_from_ini_f(fn), Record::object());
    }
}

TEST(PlacementsRead, DialectFailuresReachTheCaller) {
    TempPlant plant;
    std::string fn = plant.write("placemnt.ini", "[AggregateSilo1]\r\nName=a\r\nName=b\r\n").string();
    EXPECT_THROW(plantlib::placements_from_ini_f(fn), plantlib::DuplicateKeyError);
}

TEST(PlacementsIniGet, BlankAndMissingAreAbsent) {
    plantlib::NorvConfigParser ini;
    ini.add_section("S");
    ini.set("S", "blank", " \t ");
    ini.set("S", "empty", "");
    ini.set("S", "text", " Sand ");
    EXPECT_EQ(plantlib::ini_get_empty_to_none(ini, "S", "blank"), std::nullopt);
    EXPECT_EQ(plantlib::ini_get_empty_to_none(ini, "S", "empty"), std::nullopt);
    EXPECT_EQ(plantlib::ini_get_empty_to_none(ini, "S", "missing"), std::nullopt);
    EXPECT_EQ(plantlib::ini_get_empty_to_none(ini, "Missing", "text"), std::nullopt);
    EXPECT_EQ(plantlib::ini_get_empty_to_none(ini, "S", "text"), " Sand ");
}

std::string _lines(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (std::string_view l : lines) (out += l) += plantlib::HOST_LINE_END;
    return out;
}

TEST(PlacementsWrite, WritesLegacyAndNodeKeySectionsInWindows1250) {
    TempPlant plant;
    Record p = Record::object();
    p["AggregateSilo3"] = _place("Aggregate", "Písek 0/4");
    p["CementSilo1"] = _place("Cement", "CEM I 42,5 R", "Cement", "Mokrá", 0, 2);
    p["General"] = _place(nullptr, "x");  // no type: kept under its own name
    std::string fn = plant.write("comm/placemnt.ini", "[Old]\r\nName=old\r\n").string();
    plantlib::placements_to_ini_f(p, fn, SILO3_INTO_BIN1);
    EXPECT_EQ(plant.read("comm/placemnt.ini"),
              _lines({"[Aggregate_Bin1_Silo3]", "Name=P\xEDsek 0/4", "LongName=", "Type=", "Silo_Minor=",
                      "Substitution=", "", "[AggregateSilo3]", "Name=P\xEDsek 0/4", "LongName=", "Type=",
                      "Silo_Minor=", "Substitution=", "", "[CementSilo1]", "Name=CEM I 42,5 R",
                      "LongName=Mokr\xE1", "Type=Cement", "Silo_Minor=0", "Substitution=2", "", "[General]",
                      "Name=x", "LongName=", "Type=", "Silo_Minor=", "Substitution=", ""}));
    EXPECT_EQ(std::distance(fs::directory_iterator(plant.path("comm")), fs::directory_iterator()), 1)
        << "a sibling was left behind";
    EXPECT_EQ(plantlib::placements_from_ini_f(fn, SILO3_INTO_BIN1), p);
}

TEST(PlacementsWrite, AnUnwritableNameLeavesTheFileAsItWas) {
    TempPlant plant;
    std::string fn = plant.write("placemnt.ini", "[AggregateSilo1]\r\nName=Sand\r\n").string();
    Record p = Record::object();
    p["AggregateSilo1"] = _place("Aggregate", "砂");  // no Windows-1250 character
    EXPECT_THROW(plantlib::placements_to_ini_f(p, fn, {}), plantlib::EncodeError);
    EXPECT_EQ(plant.read("placemnt.ini"), "[AggregateSilo1]\r\nName=Sand\r\n");
}

// Found by fuzzing (fuzz/regressions/placements): the reader takes any section name, so the
// writer must take every key it gives, also one whose number is too large for a silo.
TEST(PlacementsWrite, AKeyWhoseNumberIsTooLargeForASiloIsWrittenUnderItself) {
    TempPlant plant;
    const std::string key = "AggregateSilo" + std::string(40, '6');
    std::string fn = plant.write("placemnt.ini", "[" + key + "]\r\nName=Sand\r\n").string();
    Record read = plantlib::placements_from_ini_f(fn);
    ASSERT_TRUE(read.contains(key));
    plantlib::placements_to_ini_f(read, fn, SILO3_INTO_BIN1);
    EXPECT_EQ(plantlib::placements_from_ini_f(fn), read);
}

TEST(PlacementsWrite, DemoPlantRoundTrips) {
    TempPlant plant;
    const fs::path demo = fs::path(TEVO_SOURCE_DIR) / "examples/kelda/comm/placemnt.ini";
    SiloToBin map = {{{"Aggregate", 1}, 1}, {{"Aggregate", 2}, 1}, {{"Aggregate", 3}, 2}, {{"Aggregate", 4}, 2},
                     {{"Cement", 1}, 1},    {{"Cement", 2}, 1},    {{"Admixture", 1}, 1}, {{"Admixture", 2}, 2},
                     {{"Water", 1}, 1},     {{"Water", 2}, 1}};
    Record read = plantlib::placements_from_ini_f(demo.string(), map);
    ASSERT_EQ(read.size(), 10u);
    std::string fn = plant.path("placemnt.ini").string();
    plantlib::placements_to_ini_f(read, fn, map);
    EXPECT_EQ(plantlib::placements_from_ini_f(fn, map), read);
    // The plant's own file differs from ours only in its line ends.
    std::string ours = plant.read("placemnt.ini");
    std::string theirs = testing_support::read_file(demo);
    std::string theirs_here;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        if (theirs.compare(i, 2, "\r\n") == 0) {
            theirs_here += plantlib::HOST_LINE_END;
            ++i;
        } else {
            theirs_here += theirs[i];
        }
    }
    EXPECT_EQ(ours, theirs_here);
}

TEST(PlantctlPlacements, PrintsThePlacementsAsTevoReadsThem) {
    const std::string demo = (fs::path(TEVO_SOURCE_DIR) / "examples/kelda").string();
    const std::string file = demo + "/comm/placemnt.ini";
    testing_support::RunResult r =
        testing_support::run_program(PLANTCTL_BINARY, {"placements", file, "--base-ini", demo + "/set/base.ini"});
    ASSERT_EQ(r.status, 0) << r.err;
    Record printed = plantlib::parse_json(r.out);
    EXPECT_EQ(printed.at("CementSilo2").dump(),
              R"x({"type":"Cement","subtype":"Addition","name":"Popílek","name_long":"elektrárenský popílek, )x"
              R"x(Dětmarovice","silo_minor":0,"substitution":null})x");
    EXPECT_EQ(printed.size(), 10u);
    EXPECT_EQ(r.out.back(), '\n');

    r = testing_support::run_program(PLANTCTL_BINARY, {"placements", demo + "/comm/missing.ini"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("plantctl: cannot open"));
    // Without a file name, the one tevo would use from the working folder: none here.
    if (testing_support::can_use_private_kelda()) {
        testing_support::TempPlant nowhere;
        testing_support::RunOptions in_nowhere;
        in_nowhere.cwd = nowhere.path("");
        testing_support::RunResult none = testing_support::run_with_private_kelda(PLANTCTL_BINARY, {"placements"}, in_nowhere);
        EXPECT_EQ(none.status, 1);
        EXPECT_THAT(none.err, testing::EndsWith("; give its path with --placement-ini\n"));
    }
}

}  // namespace
