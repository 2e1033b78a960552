#include "temp_plant.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(PlantctlStructure, PrintsTheAnnotatedStructureWithCountsMapAndSignals) {
    testing_support::TempPlant plant;
    auto fn = plant.write("structure.hjson", R"(
# two silos into one bin on a scale
AggregateSilo1: { _type: "Silo", sink: "AggregateBin1", sig_open: "VARUV_DO_001" }
AggregateSilo2: {
  _type: Silo
  sink: AggregateBin1
  sig_open: !VARUV_DO_002
}
AggregateBin1: { _type: "Bin", scale: "AggregateScale1", sigs_is_open: ["VARUV_DI_003", "VARUV_DI_004"] }
AggregateScale1: { _type: "Scale", sig: "VARUV_AI_01" }
Mixer1: { _type: "Mixer" }
# tevo reads a record without a type and passes it over in the counts
AggregateSilo7: { sink: "AggregateBin1" }
)");
    testing_support::RunResult r = testing_support::plantctl({"structure", fn.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(out.at("structure").at("AggregateBin1").at("_sources"),
              nlohmann::ordered_json::parse(R"(["AggregateSilo1", "AggregateSilo2", "AggregateSilo7"])"));
    EXPECT_EQ(out.at("structure").at("AggregateSilo7").at("_human_name"), "AggregateSilo7");
    EXPECT_EQ(out.at("structure").at("AggregateScale1").at("_human_name"), "{AggregateScale} 1");
    EXPECT_EQ(out.at("structure").begin().key(), "AggregateSilo1");
    EXPECT_EQ(out.at("node_counts"), nlohmann::ordered_json::parse(
        R"({"silos": {"Aggregate": 2}, "bins": {"Aggregate": 1}, "scales": {"Aggregate": 1}, "mixers": 1})"));
    EXPECT_EQ(out.at("silo_to_bin"), nlohmann::ordered_json::parse(R"([["Aggregate", 1, 1], ["Aggregate", 2, 1]])"));
    EXPECT_EQ(out.at("signals"), nlohmann::ordered_json::parse(
        R"({"VARUV_DO_001": "AggregateSilo1.sig_open", "VARUV_DI_003": "AggregateBin1.sigs_is_open.0",
            "VARUV_DI_004": "AggregateBin1.sigs_is_open.1", "VARUV_AI_01": "AggregateScale1.sig"})"));

    testing_support::RunResult bad = testing_support::plantctl({"structure", plant.write("bad.hjson", "{ a: [ }").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind("plantctl: ", 0), 0u) << bad.err;
}

}  // namespace
