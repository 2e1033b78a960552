#include "plantlib/plant/inventory.h"

#include "plantlib/text/ini.h"

#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using plantlib::Record;
using plantlib::SiloToBin;
using testing::HasSubstr;
using testing_support::TempPlant;

namespace {

// A small kelda plant: two aggregate bins of 4 and 6 silos, no water bins.
const char* const BASE_INI =
    "; popis linky\r\n"
    "[Structure]\r\nMixers=1\r\nLifts=0\r\nConveyers=2\r\nReservoirs=1\r\n"
    "[Aggregate]\r\nBins=2\r\nScales=1\r\nSilos=3\r\nMoistureProbes=2\r\n"
    "[Aggregate_Bin1]\r\nSilos=4\r\n[Aggregate_Bin2]\r\nSilos=6\r\n"
    "[Cement]\r\nBins=1\r\nScales=1\r\n[Cement_Bin1]\r\nSilos=2\r\n"
    "[Admixture]\r\nBins=1\r\nScales=2\r\n[Admixture_Bin1]\r\nSilos=3\r\n"
    "[Water]\r\nBins=0\r\nScales=1\r\n"
    "[BinaryOutput_Signals]\r\n"
    "O_AGG3intoBin1=5\r\nO_AGG3intoBin2=-7\r\n"    // wired to both: the higher bin
    "O_AGG1intoBin1=x\r\nO_AGG2intoBin1=255\r\n"   // not connected
    "O_AGG4intoBin2=\r\n"                          // empty still counts
    "O_AGG10intoBin1=3\r\nO_AGG5intoBin10=4\r\n"   // numbers past 9 are never looked at
    "O_CEM1intoBin1=12\r\nO_WTR1intoBin2=1\r\nO_ADM2intoBin1=0\r\nO_agg6intoBin1=1\r\n";

TEST(Inventory, LegacyCountsTakeTheLargestBinAndEveryClass) {
    TempPlant plant;
    std::string fn = plant.write("base.ini", BASE_INI).string();
    Record expected = Record::parse(R"({
        "silos": {"Admixture": 3, "Aggregate": 6, "Cement": 2, "Water": 0},
        "bins": {"Admixture": 1, "Aggregate": 2, "Cement": 1, "Water": 0},
        "scales": {"Admixture": 2, "Aggregate": 1, "Cement": 1, "Water": 1},
        "mixers": 1, "lifts": 0, "conveyers": 2})");
    EXPECT_EQ(plantlib::get_node_counts_legacy(fn).dump(), expected.dump());
}

TEST(Inventory, SiloToBinFromTheOutputSignals) {
    TempPlant plant;
    std::string fn = plant.write("base.ini", BASE_INI).string();
    SiloToBin expected = {{{"Aggregate", 3}, 2}, {{"Aggregate", 4}, 2}, {{"Cement", 1}, 1},
                          {{"Water", 1}, 2},     {{"Admixture", 2}, 1}};
    SiloToBin got = plantlib::load_silo_to_bin_mapping(fn);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(plantlib::silo_to_bin_record(got).dump(),
              R"([["Admixture",2,1],["Aggregate",3,2],["Aggregate",4,2],["Cement",1,1],["Water",1,2]])");
}

TEST(Inventory, MissingRequiredEntriesFail) {
    TempPlant plant;
    const std::pair<const char*, const char*> cases[] = {
        {"[Structure]\nMixers=1\nLifts=0\nConveyers=0\n", "Admixture"},
        {"[Admixture]\nBins=1\nScales=1\n", "Admixture_Bin1"},
        {"[Admixture]\nBins=one\nScales=1\n", "one"},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file);
        std::string fn = plant.write("base.ini", file).string();
        try {
            plantlib::get_node_counts_legacy(fn);
            ADD_FAILURE() << "counts read";
        } catch (const plantlib::IniError& e) {
            EXPECT_THAT(e.what(), HasSubstr(reason));
        }
    }
    EXPECT_THROW(plantlib::get_node_counts_legacy(plant.path("none.ini").string()), plantlib::IniError);
    std::string no_outputs = plant.write("base.ini", "[BinaryInput_Signals]\nI_X=1\n").string();
    EXPECT_THROW(plantlib::load_silo_to_bin_mapping(no_outputs), plantlib::MissingSectionError);
}

TEST(PlantctlInventory, PrintsCountsAndTheSortedMap) {
    TempPlant plant;
    std::string fn = plant.write("base.ini", BASE_INI).string();
    testing_support::RunResult r = testing_support::run_program(PLANTCTL_BINARY, {"inventory", "--base-ini", fn});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, testing_support::host_lines(
              "{\"node_counts\":{\"silos\":{\"Admixture\":3,\"Aggregate\":6,\"Cement\":2,\"Water\":0},"
              "\"bins\":{\"Admixture\":1,\"Aggregate\":2,\"Cement\":1,\"Water\":0},"
              "\"scales\":{\"Admixture\":2,\"Aggregate\":1,\"Cement\":1,\"Water\":1},"
              "\"mixers\":1,\"lifts\":0,\"conveyers\":2},"
              "\"silo_to_bin\":[[\"Admixture\",2,1],[\"Aggregate\",3,2],[\"Aggregate\",4,2],[\"Cement\",1,1],"
              "[\"Water\",1,2]]}\n"));
    std::string broken = plant.write("broken.ini", "[Structure]\nMixers=1\n").string();
    r = testing_support::run_program(PLANTCTL_BINARY, {"inventory", "--base-ini", broken});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("plantctl: "));
    // Without a file name, the one tevo would use from the working folder: none here.
    if (testing_support::can_use_private_kelda()) {
        testing_support::TempPlant nowhere;
        testing_support::RunOptions in_nowhere;
        in_nowhere.cwd = nowhere.path("");
        testing_support::RunResult none = testing_support::run_with_private_kelda(PLANTCTL_BINARY, {"inventory"}, in_nowhere);
        EXPECT_EQ(none.status, 1);
        EXPECT_THAT(none.err, testing::EndsWith("; give its path with --base-ini\n"));
    }
}

}  // namespace
