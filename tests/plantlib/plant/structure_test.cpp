#include "plantlib/plant/structure.h"

#include "temp_plant.h"

#include <gtest/gtest.h>

using plantlib::Record;

namespace {

Record J(const char* text) { return Record::parse(text); }

class PlainNode : public plantlib::NodeOf<PlainNode> {
public:
    using NodeOf::NodeOf;
};

const plantlib::NodeFactory FACTORY = {
    {"Silo", [](const std::string& k) { return std::make_unique<PlainNode>(k); }},
    {"Bin", [](const std::string& k) { return std::make_unique<PlainNode>(k); }},
    {"Scale", [](const std::string& k) { return std::make_unique<PlainNode>(k); }},
};

TEST(Structure, SourcesListSinksThenScalesInStructureOrderOnCopies) {
    Record records = J(R"({
        "AggregateSilo1": {"_type": "Silo", "sink": "AggregateBin1"},
        "AggregateBin1": {"_type": "Bin", "scale": "AggregateScale1", "sink": "AggregateScale1"},
        "AggregateSilo2": {"_type": "Silo", "sink": "AggregateBin1", "scale": "Nowhere"},
        "AggregateScale1": {"_type": "Scale", "_sources": ["Earlier"]},
        "AggregateSilo3": {"_type": "Silo", "sink": "AggregateScale1"}
    })");
    plantlib::NodeMap objects = plantlib::instances_from_dicts(records, FACTORY);
    plantlib::NodeMap linked = plantlib::add_sources(objects);
    ASSERT_EQ(linked.size(), 5u);
    EXPECT_EQ(linked[1].second->d.at("_sources"), J(R"(["AggregateSilo1", "AggregateSilo2"])"));
    EXPECT_EQ(linked[3].second->d.at("_sources"),
              J(R"(["Earlier", "AggregateBin1", "AggregateSilo3", "AggregateBin1"])"));
    EXPECT_FALSE(objects[1].second->d.contains("_sources"));  // the caller's objects stay as they were
    EXPECT_EQ(linked[0].second->k(), "AggregateSilo1");
}

TEST(Structure, UnknownOrMissingTypesAreRefused) {
    EXPECT_THROW(plantlib::instances_from_dicts(J(R"({"A": {"sink": "B"}})"), FACTORY), plantlib::StructureError);
    EXPECT_THROW(plantlib::instances_from_dicts(J(R"({"A": {"_type": "Pump"}})"), FACTORY), plantlib::StructureError);
}

TEST(Structure, SignalIndexListsEveryUseInOrder) {
    Record names = plantlib::find_signal_symbolic_names(J(R"({
        "Mixer1": {"sig_exhaust": "VARUV_DO_012", "sigs_is_open": ["VARUV_DI_001", "VARUV_DI_002"],
                   "sigs_filter_clean": [], "sig_stop": "!VARUV_DO_003", "signal_note": "VARUV_AI_01"},
        "Mixer2": {"sig_exhaust": "VARUV_DO_012", "sigs_is_open": ["VARUV_DI_005", "!VARUV_DI_006"],
                   "sig_open": null}
    })"));
    EXPECT_EQ(names, J(R"({"VARUV_DO_012": "Mixer1.sig_exhaust Mixer2.sig_exhaust",
                           "VARUV_DI_001": "Mixer1.sigs_is_open.0", "VARUV_DI_002": "Mixer1.sigs_is_open.1",
                           "VARUV_AI_01": "Mixer1.signal_note"})"));
}

TEST(Structure, ReadsAStructureFileInFileOrder) {
    testing_support::TempPlant plant;
    auto fn = plant.write("set/structure.hjson",
                          "# the plant\n{\n  WaterSilo1: {\n    _type: Silo\n    sink: WaterScale1\n  }\n"
                          "  WaterScale1: {_type: \"Scale\"}\n}\n");
    plantlib::NodeMap nodes = plantlib::read_structure_from_hjson(fn, FACTORY);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].first, "WaterSilo1");
    EXPECT_EQ(nodes[1].second->d.at("_sources"), J(R"(["WaterSilo1"])"));
    EXPECT_THROW(plantlib::structure_from_structure_hjson_pre(plant.write("bad.hjson", "[1, 2]")),
                 plantlib::StructureError);
    EXPECT_ANY_THROW(plantlib::structure_from_structure_hjson_pre(plant.path("missing.hjson")));
}

}  // namespace
