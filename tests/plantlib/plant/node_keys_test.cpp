#include "plantlib/plant/node_keys.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace plantlib;

namespace {

using Opt = std::optional<std::string>;

struct KeyCase {
    const char* k;
    Opt material_type;
    Opt node_type;
    std::optional<long long> index;
    Opt class_;
    std::optional<int> class_index;
};

// The plant's own keys, then the shapes that test the order of the word lists and the rules
// for numbers.
const KeyCase KEY_CASES[] = {
    {"AggregateSilo3", "Aggregate", "Silo", 3, "Aggregate", 3},
    {"CementBin2", "Cement", "Bin", 2, "Cement", 2},
    {"WaterScale1", "Water", "Scale", 1, "Water", 1},
    {"Mixer2", "Mixer", "Mixer", 2, {}, 2},
    {"Lift1", "Lift", "Lift", 1, {}, 1},
    {"Miscellaneous", "Miscellaneous", "Miscellaneous", {}, {}, {}},
    {"Conveyer1", {}, {}, 1, {}, 1},
    {"WaterAdditionalSilo", "Water", "Silo", {}, "Water", {}},
    {"AggregateReservoir1", "Aggregate", {}, 1, "Aggregate", 1},
    {"TruckChangeHorn", {}, {}, {}, {}, {}},
    {"Aggregate_Bin1_Silo2", "Aggregate", "Bin", 2, "Aggregate", 2},
    {"Chute1", {}, {}, 1, {}, 1},
    {"AdmixtureScale12", "Admixture", "Scale", 12, "Admixture", 12},
    {"AggregateSilo07", "Aggregate", "Silo", 7, "Aggregate", 7},
    {"AggregateSilo123", "Aggregate", "Silo", 123, "Aggregate", 23},
    {"AggregateSilo110", "Aggregate", "Silo", 110, "Aggregate", 10},
    {"AggregateSilo105", "Aggregate", "Silo", 105, "Aggregate", 5},
    {"AggregateSilo100", "Aggregate", "Silo", 100, "Aggregate", 0},
    {"aggregateSilo1", {}, "Silo", 1, {}, 1},
    {"MixerBin1", "Mixer", "Bin", 1, {}, 1},
    {"42", {}, {}, 42, {}, 42},
    {"", {}, {}, {}, {}, {}},
};

TEST(NodeKeys, ReadMaterialKindAndNumberOffTheKey) {
    for (const KeyCase& c : KEY_CASES) {
        SCOPED_TRACE(c.k);
        EXPECT_EQ(get_material_type(c.k), c.material_type);
        EXPECT_EQ(get_material(c.k), c.material_type);
        EXPECT_EQ(get_node_type(c.k), c.node_type);
        EXPECT_EQ(get_index(c.k), c.index);
        auto [class_, class_index] = get_material_type_and_index(c.k);
        EXPECT_EQ(class_, c.class_);
        EXPECT_EQ(class_index, c.class_index);
    }
}

TEST(NodeKeys, AnAbsentKeyHasNoNumberAndNoClass) {
    EXPECT_EQ(get_index(std::nullopt), std::nullopt);
    auto [class_, class_index] = get_material_type_and_index(std::nullopt);
    EXPECT_EQ(class_, std::nullopt);
    EXPECT_EQ(class_index, std::nullopt);
    EXPECT_THROW(get_index("AggregateSilo99999999999999999999"), std::out_of_range);
}

}  // namespace
