#include "plantlib/plant/inventory.h"
#include "plantlib/plant/structure.h"

#include <gtest/gtest.h>

using plantlib::Record;
using namespace plantlib;

namespace {

Record J(const char* text) { return Record::parse(text); }

Record annotated(const char* text) { return fill_human_names(fill_material_type_and_index(J(text))); }

TEST(StructureAnnotations, MaterialIndexAndHumanNameOfEveryNode) {
    Record stru = annotated(R"({
        "AggregateSilo3": {"_type": "Silo", "sink": "AggregateBin2"},
        "CementSilo2": {"_type": "Silo", "_material_type": "Water", "_index": 9},
        "WaterAdditionalSilo": {"_type": "Silo"},
        "WaterBin1": {"_type": "Bin"},
        "Mixer1": {"_type": "LiftedMixer"},
        "Lift1": {"_type": "Lift"},
        "AggregateBin1": {"_type": "Conveyer", "scale": "AggregateScale1"},
        "ConcreteConveyer": {"_type": "Conveyer"},
        "Conveyer1": {"_type": "Conveyer", "sink": "Mixer1"},
        "Conveyer2": {"_type": "Conveyer", "sink": "Lift1"},
        "Thermometer3": {"_type": "Thermometer"},
        "WaterAdditionalFlowmeter": {"_type": "Flowmeter"},
        "AggregateSilo1": {"_type": "Silo", "_human_name": "{Sand}"},
        "AggregateSilo2": {"_type": "Silo", "_human_name": ""},
        "TruckChangeHorn": {"_type": "Horn"},
        "AggregateSilo123": {"_type": "FlowSilo"},
        "Silo3": {"_type": "Silo"},
        "Bin1": {"_type": "Bin"}
    })");
    struct Case {
        const char* k;
        Record material;
        Record index;
        const char* human_name;
    };
    const Case cases[] = {
        {"AggregateSilo3", "Aggregate", 3, "{Aggregate} 3"},
        {"CementSilo2", "Cement", 2, "{Cement} 2"},
        {"WaterAdditionalSilo", "Water", nullptr, "{Additional_water}"},
        {"WaterBin1", "Water", 1, "{WaterBin} 1"},
        {"Mixer1", nullptr, 1, "{Mixer}"},
        {"Lift1", nullptr, 1, "{Lift}"},
        {"AggregateBin1", "Aggregate", 1, "{WeighingConveyer} 1"},
        {"ConcreteConveyer", nullptr, nullptr, "{ConcreteConveyer}"},
        {"Conveyer1", nullptr, 1, "{InclinedConveyer}"},
        {"Conveyer2", nullptr, 2, "{Conveyer} 2"},
        {"Thermometer3", nullptr, 3, "Thermometer3"},
        {"WaterAdditionalFlowmeter", "Water", nullptr, "{WaterFlowmeter}"},
        {"AggregateSilo1", "Aggregate", 1, "{Sand}"},
        {"AggregateSilo2", "Aggregate", 2, "{Aggregate} 2"},
        {"TruckChangeHorn", nullptr, nullptr, "{Horn}"},
        {"AggregateSilo123", "Aggregate", 23, "{Aggregate} 23"},
        {"Silo3", nullptr, 3, "{Silo} 3"},
        {"Bin1", nullptr, 1, "{Bin} 1"},
    };
    ASSERT_EQ(stru.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        const Record& r = stru.at(c.k);
        EXPECT_EQ(r.at("_material_type"), c.material);
        EXPECT_EQ(r.at("_index"), c.index);
        EXPECT_EQ(r.at("_human_name"), c.human_name);
    }
    EXPECT_EQ(stru.begin().key(), "AggregateSilo3");  // file order kept
}

TEST(StructureAnnotations, NodeCountsAreTheHighestNumbersFound) {
    Record counts = get_node_counts(annotated(R"({
        "AggregateSilo1": {"_type": "Silo"}, "AggregateSilo4": {"_type": "FlowSilo"},
        "AggregateReservoir1": {"_type": "Bin"}, "WaterFlowmeter1": {"_type": "Flowmeter"},
        "WaterAdditionalSilo": {"_type": "Silo"}, "Mixer1": {"_type": "LiftedMixer"},
        "Conveyer3": {"_type": "Conveyer"}, "Thermometer2": {"_type": "Thermometer"},
        "Silo7": {"_type": "Silo"}, "AggregateSilo7": {"sink": "AggregateBin1"}
    })"));
    EXPECT_EQ(counts, J(R"({"silos": {"Aggregate": 4}, "bins": {"Aggregate": 1}, "scales": {"Water": 1},
                            "mixers": 1, "conveyers": 3})"));
    EXPECT_EQ(get_node_counts(Record::object()), J(R"({"silos": {}, "bins": {}, "scales": {}})"));
}

TEST(StructureAnnotations, SiloToBinTakesTheNumberEndingTheSink) {
    plantlib::SiloToBin map = silo_to_bin_from_structure(J(R"({
        "AggregateSilo1": {"_type": "Silo", "sink": "AggregateBin2"},
        "AggregateSilo2": {"_type": "FlowSilo", "sink": "AggregateFlowmeter3"},
        "CementSilo1": {"_type": "Silo", "sink": "Mixer1"},
        "WaterSilo1": {"_type": "Silo", "sink": "WaterAdditionalFlowmeter"},
        "WaterSilo2": {"_type": "Silo"},
        "WaterAdditionalSilo": {"_type": "Silo", "sink": "WaterBin1"},
        "AggregateBin2": {"_type": "Bin", "sink": "AggregateScale1"}
    })"));
    plantlib::SiloToBin expected = {{{"Aggregate", 1}, 2}, {{"Aggregate", 2}, 3}, {{"Cement", 1}, 1}};
    EXPECT_EQ(map, expected);
}

// Back-references are plain record work: records without "_type" take part like any other.
TEST(StructureAnnotations, RecordSourcesNeedNoTypes) {
    Record stru = add_sources_to_records(J(R"({
        "AggregateSilo1": {"sink": "AggregateBin1"},
        "AggregateBin1": {"_type": "Bin", "scale": "AggregateScale1", "_sources": ["Earlier"]},
        "AggregateSilo2": {"_type": "Silo", "sink": "AggregateBin1"},
        "AggregateScale1": {"sink": "Nowhere"},
        "AggregateFeeder": {"sink": "AggregateScale1"}
    })"));
    EXPECT_EQ(stru.at("AggregateBin1").at("_sources"), J(R"(["Earlier", "AggregateSilo1", "AggregateSilo2"])"));
    EXPECT_EQ(stru.at("AggregateScale1").at("_sources"), J(R"(["AggregateFeeder", "AggregateBin1"])"));
    EXPECT_FALSE(stru.at("AggregateSilo1").contains("_sources"));
    EXPECT_EQ(stru.begin().key(), "AggregateSilo1");
}

}  // namespace
