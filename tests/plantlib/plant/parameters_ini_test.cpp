#include "plantlib/plant/parameters_ini.h"
#include "plantlib/system/platform.h"

#include "temp_plant.h"

#include <spdlog/spdlog.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using plantlib::ParametersError;
using plantlib::Record;
using plantlib::SiloToBin;
using testing::HasSubstr;
using testing_support::TempPlant;

namespace {

const SiloToBin SILO3_IN_BIN1 = {{{"Aggregate", 3}, 1}};
const SiloToBin SILO3_IN_BIN2 = {{{"Aggregate", 3}, 2}};

struct ReadCase {
    const char* name;
    const char* file;
    std::optional<SiloToBin> silo_to_bin;
    const char* params;  // JSON
};

const ReadCase READ_CASES[] = {
    {"the last section wins at the first one's place",
     "[General]\r\nChanges=7\r\n[Aggregate_Bin1_Silo3]\r\nH=1.0\r\n[CementBin2]\r\nX=1\r\n[AggregateSilo3]\r\nH=2.0\r\n",
     SILO3_IN_BIN1, R"({"AggregateSilo3":{"H":2.0},"CementBin2":{"X":1}})"},
    {"a silo section of another bin is skipped", "[Aggregate_Bin1_Silo3]\nH=1.0\n[Aggregate_Bin2_Silo3]\nH=2.0\n",
     SILO3_IN_BIN2, R"({"AggregateSilo3":{"H":2.0}})"},
    {"an unmapped silo is skipped", "[Cement_Bin1_Silo1]\nH=1\n", SILO3_IN_BIN2, "{}"},
    {"an empty map takes every silo section", "[Aggregate_Bin1_Silo3]\nH=1.0\n", SiloToBin{},
     R"({"AggregateSilo3":{"H":1.0}})"},
    {"no map takes every silo section", "[Cement_Bin2_Silo04]\nH=1.0\n", std::nullopt, R"({"CementSilo4":{"H":1.0}})"},
    {"fixed and other names",
     "[Lift]\nT=1\n[Mixer]\nT=2\n[mixer]\nT=3\n[Aggregate_Scale1]\nT=4\n[Foo_Bar]\nT=5\n[Miscellaneous]\nT=6\n",
     SILO3_IN_BIN1,
     R"({"Lift1":{"T":1},"Mixer1":{"T":2},"mixer":{"T":3},"AggregateScale1":{"T":4},"FooBar":{"T":5},)"
     R"("Miscellaneous":{"T":6}})"},
    {"value texts", "[Mixer1]\na=\nb=5.50\nc=12\nd=+5\ne=007\nf=1.\ng=.5\nh=-3\ni=2.5e-07\nj=-0.0\n", std::nullopt,
     R"({"Mixer1":{"a":null,"b":5.5,"c":12,"d":5,"e":7,"f":1.0,"g":0.5,"h":-3,"i":2.5e-07,"j":-0.0}})"},
    {"defaults show in every node", "[DEFAULT]\nD=1\n[Mixer1]\nT=2\n[Lift1]\nD=3\n", std::nullopt,
     R"({"Mixer1":{"T":2,"D":1},"Lift1":{"D":3}})"},
    {"a missing file is an empty set", nullptr, std::nullopt, "{}"},
};

TEST(ParametersRead, SectionsBecomeNodesAndTextsValues) {
    for (const ReadCase& c : READ_CASES) {
        SCOPED_TRACE(c.name);
        TempPlant plant;
        std::string fn = c.file ? plant.write("parameters.ini", c.file).string() : plant.path("none.ini").string();
        Record params = plantlib::parameters_from_ini_f(fn, c.silo_to_bin);
        EXPECT_EQ(params.dump(), Record::parse(c.params).dump());
    }
}

TEST(ParametersRead, BrokenFilesFailNamingFileAndReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"[Mixer1]\nT=1,5\n", "value 1,5 of T in [Mixer1]"},
        {"[Mixer1]\nT=abc\n", "value abc of T"},
        {"[Mixer1]\nT=1e3\n", "value 1e3 of T"},
        {"[Mixer1]\nT=inf.\n", "value inf. of T"},
        {"[Cement_Bin1_Silo2_Old]\nT=1\n", "[Cement_Bin1_Silo2_Old]"},
        {"[My_Aggregate_Bin1_Silo3]\nT=1\n", "[My_Aggregate_Bin1_Silo3]"},
        {"[Aggregate_Bin_Silo3]\nT=1\n", "no whole number in legacy section name [Aggregate_Bin_Silo3]"},
        // Sets that would read but never save again: every later change would be lost.
        {"[Mixer1]\nT=1.0e400\n", "value 1.0e400 of T in [Mixer1]"},
        {"[Mixer1]\nT=123456789012345678901\n", "value 123456789012345678901 of T in [Mixer1]"},
        {"[__]\nT=1\n", "section [__]"},
        {"[AggregateBin99999999999999999999]\nT=1\n", "node number too large in section [AggregateBin99999999999999999999]"},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file);
        TempPlant plant;
        std::string fn = plant.write("parameters.ini", file).string();
        try {
            plantlib::parameters_from_ini_f(fn, SiloToBin{});
            ADD_FAILURE() << "read succeeded";
        } catch (const ParametersError& e) {
            EXPECT_THAT(e.what(), HasSubstr(reason));
            EXPECT_THAT(e.what(), HasSubstr(fn));
        }
    }
}

TEST(ParametersLegacySection, FollowsTheNodeKind) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"AggregateBin2", "Aggregate_Bin2"}, {"CementScale1", "Cement_Scale1"},
        {"AggregateSilo3", "Aggregate_Bin1_Silo3"}, {"CementSilo3", std::nullopt},
        {"Lift1", "Lift"}, {"Mixer2", "Mixer"}, {"Miscellaneous", "Miscellaneous"},
        {"Conveyer1", std::nullopt}, {"WaterAdditionalSilo", std::nullopt},
    };
    for (const auto& [k, legacy] : cases) {
        SCOPED_TRACE(k);
        EXPECT_EQ(plantlib::calc_legacy_section(k, SILO3_IN_BIN1), legacy);
    }
    EXPECT_EQ(plantlib::calc_legacy_section("AggregateSilo3", SiloToBin{}), std::nullopt);
}

// Everything a save normalises, in one kelda file (code page 1250, CR LF, comments).
const char* const RICH_FILE =
    "; parametry v\xe1hy\r\n"
    "[General]\r\nChanges=7\r\nVersion=3\r\n\r\n"
    "[DEFAULT]\r\nCommon=1\r\n"
    "[Aggregate_Bin1_Silo3]\r\nHumidity_Theoretical = 9.0\r\n"
    "[AggregateSilo3]\r\nHumidity_Theoretical : 5.50\r\nHumidity_Current=\r\n"
    "[Lift]\r\nTime=+5\r\n"
    "[Aggregate_Scale1]\r\nTolerance=007\r\n"
    "[Foo_Bar]\r\nX=1.\r\n"
    "[Miscellaneous]\r\nY=.5\r\n";

TEST(ParametersSave, ReadAndSavedGivesTheCanonicalFile) {
    TempPlant plant;
    std::string fn = plant.write("parameters.ini", RICH_FILE).string();
    Record params = plantlib::parameters_from_ini_f(fn, SILO3_IN_BIN2);
    params["Mixer2"] = {{"Mixing_Time", 30}};  // a node added during the run
    plantlib::_save_data(params, fn, SILO3_IN_BIN2);
    EXPECT_EQ(plant.read("parameters.ini"), testing_support::host_lines(
              "[General]\nChanges=8\n\n"
              "[Aggregate_Bin2_Silo3]\nHumidity_Theoretical=5.5\nHumidity_Current=\nCommon=1\n\n"
              "[AggregateSilo3]\nHumidity_Theoretical=5.5\nHumidity_Current=\nCommon=1\n\n"
              "[Lift]\nTime=5\nCommon=1\n\n[Lift1]\nTime=5\nCommon=1\n\n"
              "[Aggregate_Scale1]\nTolerance=7\nCommon=1\n\n[AggregateScale1]\nTolerance=7\nCommon=1\n\n"
              "[FooBar]\nX=1.0\nCommon=1\n\n"
              "[Miscellaneous]\nY=0.5\nCommon=1\n\n"
              "[Mixer2]\nMixing_Time=30\n\n"));
    EXPECT_FALSE(fs::exists(fn + "_"));
    EXPECT_EQ(plantlib::parameters_from_ini_f(fn, SILO3_IN_BIN2), params);
}

TEST(ParametersSave, TheCounterRisesByOneFromWhatTheFileHeld) {
    const std::pair<const char*, const char*> cases[] = {
        {"[General]\nChanges=7\n", "Changes=8"},
        {"[Mixer1]\nT=1\n", "Changes=1"},
        {"[General]\nOther=1\n", "Changes=1"},
        {"[General]\nChanges=seven\n", "Changes=1"},
    };
    for (const auto& [file, changes] : cases) {
        SCOPED_TRACE(file);
        TempPlant plant;
        std::string fn = plant.write("parameters.ini", file).string();
        plantlib::_save_data({{"Mixer1", {{"T", 2}}}}, fn, SiloToBin{});
        EXPECT_EQ(plant.read("parameters.ini"), testing_support::host_lines("[General]\n" + std::string(changes) + "\n\n[Mixer]\nT=2\n\n[Mixer1]\nT=2\n\n"));
    }
    TempPlant plant;
    std::string fn = plant.write("parameters.ini", "[General]\nChanges=7\n").string();
    plantlib::_save_data(Record::object(), fn, SiloToBin{});
    plantlib::_save_data(Record::object(), fn, SiloToBin{});
    EXPECT_EQ(plant.read("parameters.ini"), testing_support::host_lines("[General]\nChanges=9\n\n"));
}

TEST(ParametersSave, SeveralMixersGiveTheLegacySectionToTheFirstAndAnEmptyMapNoSiloSection) {
    TempPlant plant;
    std::string fn = plant.write("parameters.ini", "").string();
    Record params = {{"Mixer2", {{"T", 2}}}, {"Mixer1", {{"T", 1}}}, {"Lift2", {{"T", 4}}},
                     {"AggregateSilo3", {{"H", 1.5}}}};
    plantlib::_save_data(params, fn, SiloToBin{});
    EXPECT_EQ(plant.read("parameters.ini"), testing_support::host_lines(
              "[General]\nChanges=1\n\n[Mixer2]\nT=2\n\n[Mixer]\nT=1\n\n[Mixer1]\nT=1\n\n[Lift2]\nT=4\n\n"
              "[AggregateSilo3]\nH=1.5\n\n"));
    EXPECT_EQ(plantlib::parameters_from_ini_f(fn, SiloToBin{}).dump(),
              R"({"Mixer2":{"T":2},"Mixer1":{"T":1},"Lift2":{"T":4},"AggregateSilo3":{"H":1.5}})");
}

TEST(ParametersSave, RealsOutsideThePositionalRangeStillReadBackAsThemselves) {
    const std::pair<double, const char*> cases[] = {
        {0.00001, "0.00001"},
        {2.5e-7, "0.00000025"},
        {-1.25e-10, "-0.000000000125"},
        {1e16, "10000000000000000.0"},
        {1.5e17, "150000000000000000.0"},
        {std::numeric_limits<double>::denorm_min(), nullptr},
        {std::numeric_limits<double>::max(), nullptr},
        {0.1, "0.1"},
    };
    for (const auto& [v, text] : cases) {
        SCOPED_TRACE(v);
        TempPlant plant;
        std::string fn = plant.write("parameters.ini", "").string();
        plantlib::_save_data({{"Mixer1", {{"V", v}}}}, fn, SiloToBin{});
        if (text) {
            EXPECT_THAT(plant.read("parameters.ini"), HasSubstr(testing_support::host_lines(std::string("\nV=") + text + "\n")));
        }
        Record back = plantlib::parameters_from_ini_f(fn);
        ASSERT_TRUE(back["Mixer1"]["V"].is_number_float());
        EXPECT_EQ(back["Mixer1"]["V"].get<double>(), v);
    }
}

TEST(ParametersSave, WhatWouldNotReadBackIsRefusedAndTheFileStaysAsItWas) {
    const std::pair<Record, const char*> cases[] = {
        {{{"Mixer1", {{"T", std::nan("")}}}}, "nan is not a finite number"},
        {{{"Mixer1", {{"T", -INFINITY}}}}, "-inf is not a finite number"},
        {{{"Mixer1", {{"T", "4,5"}}}}, "T of Mixer1"},
        {{{"Mixer1", {{"T", {{"deep", 1}}}}}}, "not a number"},
        {{{"Mixer1", 5}}, "no parameter map"},
        {{{"Mixer1", {{"T=U", 1}}}}, "invalid key \"T=U\""},
        {{{"Mix\ner1", {{"T", 1}}}}, "section"},
        {{{"General", {{"T", 1}}}}, "[General]"},
        // Found by fuzzing (fuzz/regressions/parameters): [Lift_] reads as the node "Lift", whose
        // own section [Lift] would read back as Lift1.
        {{{"Lift", {{"X", 1}}}}, "a section [Lift] reads back as node Lift1"},
        {{{"Mixer", {{"X", 1}}}}, "a section [Mixer] reads back as node Mixer1"},
        {{{"Aggregate_Bin1_Silo3", {{"X", 1}}}}, "reads back as node AggregateSilo3"},
    };
    for (const auto& [params, reason] : cases) {
        SCOPED_TRACE(reason);
        TempPlant plant;
        std::string fn = plant.write("parameters.ini", "[General]\nChanges=7\n").string();
        try {
            plantlib::_save_data(params, fn, SiloToBin{});
            ADD_FAILURE() << "save succeeded";
        } catch (const std::runtime_error& e) {  // ours for values, the INI writer's for names
            EXPECT_THAT(e.what(), HasSubstr(reason));
            EXPECT_THAT(e.what(), testing::Not(HasSubstr("parameters.ini_")));
        }
        EXPECT_EQ(plant.read("parameters.ini"), "[General]\nChanges=7\n");
        EXPECT_FALSE(fs::exists(fn + "_"));
    }
}

TEST(ParametersSave, KeepsPermissionsAndFailsWithoutTheFile) {
    TempPlant plant;
    std::string fn = plant.write("parameters.ini", "[General]\nChanges=1\n").string();
    plant.write("parameters.ini_", "left over from a broken save");
    fs::permissions(fn, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    plantlib::_save_data(Record::object(), fn, SiloToBin{});
    if (!plantlib::platform::WINDOWS) {  // Windows keeps only a read-only attribute
        EXPECT_EQ(fs::status(fn).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    EXPECT_EQ(plant.read("parameters.ini"), testing_support::host_lines("[General]\nChanges=2\n\n"));
    EXPECT_FALSE(fs::exists(fn + "_"));

    std::string missing = plant.path("set/parameters.ini").string();
    EXPECT_THROW(plantlib::_save_data(Record::object(), missing, SiloToBin{}), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(missing));
}

TEST(ParametersSave, ALinkedFileIsSavedWhereItLives) {
    if (!testing_support::can_make_links()) GTEST_SKIP() << "this system's runtime cannot make symbolic links";
    TempPlant plant;
    plant.write("kelda/set/parameters.ini", "[General]\nChanges=4\n");
    plant.mkdir("set");
    fs::create_symlink("../kelda/set/parameters.ini", plant.path("set/parameters.ini"));
    plantlib::_save_data(Record::object(), plant.path("set/parameters.ini").string(), SiloToBin{});
    EXPECT_TRUE(fs::is_symlink(plant.path("set/parameters.ini")));
    EXPECT_EQ(plant.read("kelda/set/parameters.ini"), testing_support::host_lines("[General]\nChanges=5\n\n"));
    EXPECT_FALSE(fs::exists(plant.path("kelda/set/parameters.ini_")));
}

TEST(PlantctlParams, PrintsTheSetFilteredByTheBaseIniMap) {
    TempPlant plant;
    std::string fn = plant.write("parameters.ini",
                                 "[General]\r\nChanges=3\r\n[Aggregate_Bin1_Silo3]\r\nH=1.5\r\n"
                                 "[Aggregate_Bin2_Silo3]\r\nH=4.5\r\n[Mixer]\r\nT=\r\n")
                         .string();
    std::string base = plant.write("base.ini", "[BinaryOutput_Signals]\r\nO_AGG3intoBin1=7\r\n").string();
    testing_support::RunResult r = testing_support::plantctl({"params", fn, "--base-ini", base});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, testing_support::host_lines("{\"AggregateSilo3\":{\"H\":1.5},\"Mixer1\":{\"T\":null}}\n"));

    r = testing_support::plantctl({"params", plant.path("none.ini").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("plantctl: cannot open"));
    std::string broken = plant.write("broken.ini", "[Mixer1]\nT=1,5\n").string();
    r = testing_support::plantctl({"params", broken});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("plantctl: value 1,5 of T in [Mixer1] in " + broken));
}

}  // namespace
