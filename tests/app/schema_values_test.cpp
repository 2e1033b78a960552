// Fill data, conversion and saves of a small morva plant written into a temporary folder: real
// Hjson files, a Windows-1250 placement file and a structure annotated as start-up does it.
#include "app/schema_values.h"

#include "log_capture.h"
#include "plantlib/plant/structure.h"
#include "plantlib/text/hjson.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using plantlib::Record;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::LogCapture;
using testing_support::TempPlant;
using tevo::CheckedValue;

namespace {

const char* const STRUCTURE = R"(
AggregateSilo2: {_type: "Silo", sink: "AggregateBin1"}
AggregateSilo10: {_type: "FlowSilo", sink: "AggregateBin1"}
AggregateSilo3: {_type: "Silo", sink: "AggregateBin1"}
AggregateBin1: {_type: "Bin", scale: "AggregateScale1"}
CementSilo1: {_type: "Silo"}
Mixer1: {_type: "Mixer"}
Conveyer1: {_type: "Conveyer", sink: "Mixer1"}
TruckChangeHorn: {_type: "Horn"}
WaterSilo1: {_type: "Silo"}
WaterSilo2: {_type: "FlowSilo"}
WaterAdditionalSilo: {_type: "Silo"}
)";

const char* const SCHEMA = R"(
"Silo:humidity_theoretical": {type: "float", min: 0, max: 25, unit: "%", nullable: false}
humidity_theoretical: {type: "float", unit: "‰"}
"Silo:temperature": {type: "float", min: 1, max: 60, unit: "°C"}
temperature: {type: "float", min: -10, max: 90, unit: "K"}
density_current: {type: "float", min: 0.5, max: 2.5, unit: "kg/l", hint: "hustota"}
fine_dosing_threshold: {type: "int", max: 1000}
water_dosing_phases: {type: "list", item: {type: "int"}, min: 0, max: 1}
vibration_amounts: {type: "list", item: {type: "float"}}
volume: {type: "float", min: 0.5, max: 6, nullable: false}
mixing_time: {type: "int", min: 10, max: 300}
lubrication_interval: {hint: "", unit: ""}
new_parameter: {}
"Conveyer:lift_time": {type: "int"}
)";

const char* const PARAMETERS = R"(# comments go with the first save
{
  AggregateSilo2: {humidity_theoretical: 4.5, fine_dosing_threshold: 150}
  AggregateSilo10: {humidity_theoretical: 1.8, temperature: 20.0}
  AggregateSilo3: {fine_dosing_threshold: 100}
  AggregateBin1: {vibration_amounts: [1, 2.5]}
  CementSilo1: {fine_dosing_threshold: 80}
  Mixer1: {volume: 2.0, water_dosing_phases: [0, 1, 0], mixing_time: 90, lubrication_interval: 3600, temperature: 25.5}
  Conveyer1: {autostop_timeout: 30}
  TruckChangeHorn: {horn_time: 5}
  WaterSilo1: {temperature: 12.0, density_current: 1.0}
  WaterSilo2: {density_current: 1.02}
  WaterAdditionalSilo: {temperature: 14.0}
}
)";

const char* const PLACEMENTS =
    "[AggregateSilo2]\r\nName=Sand 0/4\r\nLongName=washed\r\n"
    "[AggregateSilo10]\r\nLongName=crushed\r\n"
    "[AggregateSilo3]\r\nType=Gravel\r\n"
    "[WaterSilo1]\r\nName=Well\r\n";

class SchemaValues : public testing::Test {
protected:
    SchemaValues()
        : stru_(plantlib::fill_human_names(plantlib::fill_material_type_and_index(plantlib::parse_hjson(STRUCTURE)))),
          schema_(plantlib::parse_hjson(SCHEMA)) {
        plant_.write("set/parameters.hjson", PARAMETERS);
        plant_.write("comm/placemnt.ini", PLACEMENTS);
        values_.stru = &stru_;
        values_.schema = &schema_;
        values_.parameters_hjson_fn = plant_.path("set/parameters.hjson").string();
        values_.placement_ini_fn = plant_.path("comm/placemnt.ini").string();
    }

    Record stored() const { return plantlib::read_hjson_file(plant_.path("set/parameters.hjson")); }
    std::string stored_text() const { return plant_.read("set/parameters.hjson"); }
    CheckedValue save(const std::string& k, const std::string& subk, std::optional<std::string> v) {
        return tevo::_validate_and_save(values_, k, subk, v);
    }

    TempPlant plant_;
    Record stru_;
    Record schema_;
    tevo::SchemaPlant values_;
};

const Record* _node_record(const Record& fill, const std::string& k) {
    for (const Record& n : fill)
        if (n.at("k") == k) return &n;
    return nullptr;
}

const Record* _item(const Record& fill, const std::string& k, const std::string& subk) {
    const Record* node = _node_record(fill, k);
    if (!node) return nullptr;
    for (const Record& item : node->at("items"))
        if (item.at("subk") == subk) return &item;
    return nullptr;
}

std::vector<std::string> _keys(const Record& list, const char* field) {
    std::vector<std::string> out;
    for (const Record& r : list) out.push_back(r.at(field).get<std::string>());
    return out;
}

TEST_F(SchemaValues, FillDataSortsNodesByMaterialTypeThenKeyAndItemsByName) {
    Record fill = tevo::_get_fill_data(values_);
    EXPECT_THAT(_keys(fill, "k"),
                ElementsAre("AggregateBin1", "AggregateSilo10", "AggregateSilo2", "AggregateSilo3", "CementSilo1",
                            "Mixer1", "Conveyer1", "TruckChangeHorn", "WaterAdditionalSilo", "WaterSilo1",
                            "WaterSilo2"));
    EXPECT_THAT(_keys(fill, "material_type"),
                ElementsAre("Aggregate", "Aggregate", "Aggregate", "Aggregate", "Cement", "Mixer", "Other", "Other",
                            "Water", "Water", "Water"));
    EXPECT_THAT(_keys(_node_record(fill, "Mixer1")->at("items"), "subk"),
                ElementsAre("lubrication_interval", "mixing_time", "temperature", "volume", "water_dosing_phases"));
}

TEST_F(SchemaValues, FillDataItemCarriesSchemaPlacementAndStructureData) {
    Record fill = tevo::_get_fill_data(values_);
    const Record* node = _node_record(fill, "AggregateSilo2");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->at("title"), "{Aggregate} 2");
    EXPECT_EQ(node->at("material_name"), "Sand 0/4 [washed]");
    Record expected = {
        {"k", "AggregateSilo2"},
        {"subk", "humidity_theoretical"},
        {"v", 4.5},
        {"_material_type", "Aggregate"},
        {"unit", "%"},
        {"min", 0},
        {"max", 25},
        {"hint", "%"},
        {"limit_str", "(0-25)"},
        {"nullable", false},
        {"title", "{humidity_theoretical} [%]"},
        {"tooltip", "AggregateSilo2.humidity_theoretical"},
        {"_human_name", "{Aggregate} 2"},
        {"_cap", "{humidity_theoretical}"},
        {"_material_name", "Sand 0/4 [washed]"},
    };
    EXPECT_EQ(*_item(fill, "AggregateSilo2", "humidity_theoretical"), expected);
}

TEST_F(SchemaValues, FillDataFieldRules) {
    Record fill = tevo::_get_fill_data(values_);
    struct Case {
        const char* k;
        const char* subk;
        const char* field;
        Record expected;
    };
    const Case cases[] = {
        // The type-qualified entry for silos, the bare one for every other type.
        {"WaterSilo1", "temperature", "unit", "°C"},
        {"WaterSilo1", "temperature", "limit_str", "(1-60)"},
        {"Mixer1", "temperature", "unit", "K"},
        {"Mixer1", "temperature", "limit_str", "(-10-90)"},
        {"AggregateSilo10", "humidity_theoretical", "unit", "‰"},
        {"AggregateSilo10", "humidity_theoretical", "nullable", nullptr},
        // Reals keep their point in the bounds text.
        {"Mixer1", "volume", "limit_str", "(0.5-6)"},
        {"WaterSilo1", "density_current", "limit_str", "(0.5-2.5)"},
        // Only a max: no bounds text.
        {"CementSilo1", "fine_dosing_threshold", "limit_str", nullptr},
        {"CementSilo1", "fine_dosing_threshold", "max", 1000},
        {"CementSilo1", "fine_dosing_threshold", "min", nullptr},
        // A hint wins over the unit; neither leaves the bare placeholder.
        {"WaterSilo1", "density_current", "hint", "hustota"},
        {"WaterSilo1", "density_current", "title", "{density_current} [hustota]"},
        {"Conveyer1", "autostop_timeout", "hint", nullptr},
        {"Conveyer1", "autostop_timeout", "unit", nullptr},
        {"Conveyer1", "autostop_timeout", "title", "{autostop_timeout}"},
        {"Mixer1", "lubrication_interval", "title", "{lubrication_interval}"},
        // Lists show as their items' texts.
        {"AggregateBin1", "vibration_amounts", "v", "1 2.5"},
        {"Mixer1", "water_dosing_phases", "v", "0 1 0"},
        {"Mixer1", "volume", "v", 2.0},
        // Nodes without a placement, or whose placement names nothing.
        {"Conveyer1", "autostop_timeout", "_material_name", ""},
        {"AggregateSilo3", "fine_dosing_threshold", "_material_name", ""},
        {"AggregateSilo10", "temperature", "_material_name", " [crushed]"},
        {"WaterSilo1", "temperature", "_material_name", "Well"},
        {"WaterAdditionalSilo", "temperature", "_human_name", "{Additional_water}"},
        {"TruckChangeHorn", "horn_time", "_human_name", "{Horn}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.k) + "." + c.subk + " " + c.field);
        const Record* item = _item(fill, c.k, c.subk);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->at(c.field), c.expected);
        EXPECT_TRUE(item->at(c.field).type() == c.expected.type()) << item->at(c.field);
    }
    EXPECT_EQ(_node_record(fill, "AggregateSilo3")->at("material_name"), nullptr);
    EXPECT_EQ(_node_record(fill, "Conveyer1")->at("material_name"), nullptr);
    EXPECT_EQ(_node_record(fill, "Conveyer1")->at("title"), "{InclinedConveyer}");
}

TEST_F(SchemaValues, QuickFillDataTakesSilosInFileOrder) {
    Record quick = tevo::_get_fill_data_quick(values_);
    ASSERT_EQ(quick.size(), 3u);
    EXPECT_THAT(_keys(quick, "title"), ElementsAre("{moistures}", "{temperatures}", "{densities}"));
    EXPECT_THAT(_keys(quick, "material_type"), ElementsAre("Aggregate", "Water", "Water"));
    EXPECT_THAT(_keys(quick[0].at("items"), "k"), ElementsAre("AggregateSilo2", "AggregateSilo10", "AggregateSilo3"));
    // WaterAdditionalSilo begins with neither prefix: not a quick value.
    EXPECT_THAT(_keys(quick[1].at("items"), "k"), ElementsAre("WaterSilo1", "WaterSilo2"));
    Record expected = {{"k", "AggregateSilo10"}, {"subk", "humidity_theoretical"}, {"v", 1.8}, {"silo_num", 10},
                       {"material_name", " [crushed]"}, {"unit", "‰"}};
    EXPECT_EQ(quick[0].at("items")[1], expected);
    const Record& silo3 = quick[0].at("items")[2];
    EXPECT_EQ(silo3.at("v"), nullptr);
    EXPECT_EQ(silo3.at("unit"), "%");
    EXPECT_EQ(silo3.at("material_name"), nullptr);
    EXPECT_EQ(quick[1].at("items")[0].at("unit"), "°C");
    EXPECT_EQ(quick[1].at("items")[1].at("unit"), "K");  // a FlowSilo takes the bare entry
    EXPECT_EQ(quick[2].at("items")[1].at("v"), 1.02);
}

TEST_F(SchemaValues, EveryReadTakesTheFileAsItIsNow) {
    plant_.write("set/parameters.hjson", "{WaterSilo1: {temperature: 30.5}}");
    Record quick = tevo::_get_fill_data_quick(values_);
    EXPECT_EQ(quick[1].at("items")[0].at("v"), 30.5);
    plant_.write("comm/placemnt.ini", "[WaterSilo1]\r\nName=River\r\n");
    EXPECT_EQ(tevo::_get_fill_data(values_)[0].at("material_name"), "River");
}

TEST_F(SchemaValues, WhatTheOperationsLackIsAFailure) {
    tevo::SchemaPlant no_stru = values_;
    no_stru.stru = nullptr;
    tevo::SchemaPlant no_schema = values_;
    no_schema.schema = nullptr;
    EXPECT_THROW(tevo::_get_fill_data(no_stru), tevo::SchemaValuesError);
    EXPECT_THROW(tevo::_get_fill_data_quick(no_schema), tevo::SchemaValuesError);
    EXPECT_THROW(tevo::_convert_with_validate_one(no_stru, "Mixer1", "volume", "2"), tevo::SchemaValuesError);
    EXPECT_THROW(tevo::_validate_and_save(no_schema, "Mixer1", "volume", "2"), tevo::SchemaValuesError);
    EXPECT_THROW(tevo::_convert_with_validate_one(values_, "Mixer2", "volume", "2"), tevo::SchemaValuesError);

    plant_.write("set/parameters.hjson", "{Mixer1: {volume: 2.0}, WaterSilo9: {temperature: 3}}");
    EXPECT_THROW(tevo::_get_fill_data(values_), tevo::SchemaValuesError);  // WaterSilo9 is not in the structure
    EXPECT_THROW(tevo::_get_fill_data_quick(values_), tevo::SchemaValuesError);
    plant_.write("set/parameters.hjson", "[1, 2]");
    EXPECT_THROW(tevo::_get_fill_data(values_), tevo::SchemaValuesError);
    plant_.write("set/parameters.hjson", "{Mixer1: 5}");
    EXPECT_THROW(tevo::_get_fill_data(values_), tevo::SchemaValuesError);
    EXPECT_THROW(save("Mixer1", "volume", "2"), tevo::SchemaValuesError);
    plant_.write("set/parameters.hjson", "{Mixer1: {volume: 2.0}");
    EXPECT_THROW(tevo::_get_fill_data(values_), plantlib::HjsonSyntaxError);
    std::filesystem::remove(plant_.path("set/parameters.hjson"));
    EXPECT_THROW(tevo::_get_fill_data_quick(values_), plantlib::HjsonFileError);
    EXPECT_THROW(save("Mixer1", "volume", "2"), plantlib::HjsonFileError);
}

struct ConvertCase {
    const char* name;
    const char* k;
    const char* subk;
    std::optional<std::string> v;
    Record value;
    bool err;
    const char* log;  // the start of the one record logged, or nullptr for none
};

const ConvertCase CONVERT_CASES[] = {
    {"float", "Mixer1", "volume", "5.5", 5.5, false, nullptr},
    {"whole text to float", "Mixer1", "volume", "5", 5.0, false, nullptr},
    {"blanks around", "Mixer1", "volume", " 4.25 ", 4.25, false, nullptr},
    {"comma is no point here", "Mixer1", "volume", "5,5", nullptr, true,
     "ERROR: Mixer1.volume: unable to convert \"5,5\" to float"},
    {"nan", "Mixer1", "volume", "nan", nullptr, true, "ERROR: Mixer1.volume: unable to convert \"nan\" to float"},
    {"inf", "Mixer1", "temperature", "inf", nullptr, true,
     "ERROR: Mixer1.temperature: unable to convert \"inf\" to float"},
    {"-infinity", "Mixer1", "temperature", "-Infinity", nullptr, true,
     "ERROR: Mixer1.temperature: unable to convert \"-Infinity\" to float"},
    {"too large for a double", "Mixer1", "temperature", "1e400", nullptr, true,
     "ERROR: Mixer1.temperature: unable to convert \"1e400\" to float"},
    {"int", "Mixer1", "mixing_time", "+90", 90, false, nullptr},
    {"point in an int", "Mixer1", "mixing_time", "90.0", nullptr, true,
     "ERROR: Mixer1.mixing_time: unable to convert \"90.0\" to int"},
    {"below min", "Mixer1", "mixing_time", "9", nullptr, true, "WARNING: Mixer1.mixing_time: min constraint failed - 9 < 10"},
    {"at min", "Mixer1", "mixing_time", "10", 10, false, nullptr},
    {"at max", "Mixer1", "mixing_time", "300", 300, false, nullptr},
    {"above max", "Mixer1", "mixing_time", "301", nullptr, true,
     "WARNING: Mixer1.mixing_time: max constraint failed - 301 > 300"},
    {"real above max", "Mixer1", "volume", "6.5", nullptr, true, "WARNING: Mixer1.volume: max constraint failed - 6.5 > 6"},
    {"real below a real min", "Mixer1", "volume", "0.25", nullptr, true,
     "WARNING: Mixer1.volume: min constraint failed - 0.25 < 0.5"},
    {"list of ints", "Mixer1", "water_dosing_phases", "1 2 3", Record::array({1, 2, 3}), false, nullptr},
    {"lists are not bounded", "Mixer1", "water_dosing_phases", "-5 7", Record::array({-5, 7}), false, nullptr},
    {"list of floats", "AggregateBin1", "vibration_amounts", "1 2.5", Record::array({1.0, 2.5}), false, nullptr},
    {"two blanks in a row", "Mixer1", "water_dosing_phases", "1  2", nullptr, true,
     "ERROR: Mixer1.water_dosing_phases: unable to convert \"1  2\" to list"},
    {"real in an int list", "Mixer1", "water_dosing_phases", "1 2.5", nullptr, true,
     "ERROR: Mixer1.water_dosing_phases: unable to convert \"1 2.5\" to list"},
    {"nan in a float list", "AggregateBin1", "vibration_amounts", "1 nan", nullptr, true,
     "ERROR: AggregateBin1.vibration_amounts: unable to convert \"1 nan\" to list"},
    {"empty where nullable", "Mixer1", "mixing_time", "", nullptr, false, nullptr},
    {"absent where nullable", "Mixer1", "water_dosing_phases", std::nullopt, nullptr, false, nullptr},
    {"empty, not nullable", "Mixer1", "volume", "", nullptr, true, "ERROR: Mixer1.volume: unable to convert \"\" to float"},
    {"absent, not nullable", "Mixer1", "volume", std::nullopt, nullptr, true,
     "ERROR: Mixer1.volume: unable to convert null to float"},
    {"no schema entry: whole number", "Conveyer1", "autostop_timeout", "-12", -12, false, nullptr},
    {"no schema entry: no real", "Conveyer1", "autostop_timeout", "1.5", nullptr, true,
     "ERROR: Conveyer1.autostop_timeout: unable to convert \"1.5\" to int"},
    {"no schema entry: nullable", "Conveyer1", "autostop_timeout", "", nullptr, false, nullptr},
    {"type-qualified entry", "WaterSilo1", "temperature", "0.5", nullptr, true,
     "WARNING: WaterSilo1.temperature: min constraint failed - 0.5 < 1"},
    {"bare entry for a flow silo", "WaterSilo2", "temperature", "0.5", 0.5, false, nullptr},
};

TEST_F(SchemaValues, ConvertWithValidateOne) {
    for (const ConvertCase& c : CONVERT_CASES) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        CheckedValue r = tevo::_convert_with_validate_one(values_, c.k, c.subk, c.v);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.value, c.value);
        EXPECT_TRUE(r.value.type() == c.value.type()) << r.value;
        std::vector<std::string> messages = log.messages();
        if (c.log) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_THAT(messages[0], testing::StartsWith(c.log));
        } else {
            EXPECT_THAT(messages, testing::IsEmpty());
        }
    }
    EXPECT_EQ(stored_text(), PARAMETERS);  // checking writes nothing
}

TEST_F(SchemaValues, ConversionFailureRecordCarriesItsReason) {
    LogCapture log;
    tevo::_convert_with_validate_one(values_, "Mixer1", "volume", "nan");
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_THAT(log.messages()[0], HasSubstr("\n"));  // the description follows the message
    EXPECT_THAT(log.messages()[0], HasSubstr("finite"));
}

TEST_F(SchemaValues, SaveStoresTheConvertedValueAndKeepsOrder) {
    struct Case {
        const char* subk;
        std::optional<std::string> v;
        Record stored;
    };
    const Case cases[] = {
        {"volume", "5", 5.0},
        {"mixing_time", "120", 120},
        {"water_dosing_phases", "1 0 1", Record::array({1, 0, 1})},
        {"mixing_time", "", nullptr},
        {"water_dosing_phases", std::nullopt, nullptr},
        {"new_parameter", "4", 4},
        {"temperature", "-0", 0.0},
        {"temperature", "-0.0", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subk);
        CheckedValue r = save("Mixer1", c.subk, c.v);
        EXPECT_FALSE(r.err);
        EXPECT_EQ(r.value, c.stored);
        EXPECT_EQ(r.value.dump(), c.stored.dump());  // -0.0 equals 0.0 but is written with its sign
        Record mixer = stored().at("Mixer1");
        ASSERT_TRUE(mixer.contains(c.subk));
        EXPECT_EQ(mixer.at(c.subk), c.stored);
        EXPECT_TRUE(mixer.at(c.subk).type() == c.stored.type()) << mixer.at(c.subk);
    }
    Record after = stored();
    std::vector<std::string> nodes, mixer;
    for (auto it = after.begin(); it != after.end(); ++it) nodes.push_back(it.key());
    for (auto it = after.at("Mixer1").begin(); it != after.at("Mixer1").end(); ++it) mixer.push_back(it.key());
    EXPECT_THAT(nodes, ElementsAre("AggregateSilo2", "AggregateSilo10", "AggregateSilo3", "AggregateBin1", "CementSilo1",
                                   "Mixer1", "Conveyer1", "TruckChangeHorn", "WaterSilo1", "WaterSilo2",
                                   "WaterAdditionalSilo"));
    EXPECT_THAT(mixer, ElementsAre("volume", "water_dosing_phases", "mixing_time", "lubrication_interval",
                                   "temperature", "new_parameter"));
    EXPECT_THAT(stored_text(), HasSubstr("volume: 5.0"));
    EXPECT_EQ(after.at("WaterSilo2").at("density_current"), 1.02);  // the others untouched
    EXPECT_FALSE(std::filesystem::exists(plant_.path("set/parameters.hjson.tmp")));
}

TEST_F(SchemaValues, SaveLogsAChangeOnly) {
    {
        LogCapture log;
        EXPECT_FALSE(save("AggregateSilo2", "humidity_theoretical", "5.25").err);
        EXPECT_THAT(log.messages(), ElementsAre("INFO: changed AggregateSilo2.humidity_theoretical from 4.5 to 5.25"));
    }
    {
        LogCapture log;
        EXPECT_FALSE(save("AggregateSilo3", "fine_dosing_threshold", "100").err);
        EXPECT_FALSE(save("WaterSilo1", "temperature", "12").err);  // 12 is 12.0
        EXPECT_THAT(log.messages(), testing::IsEmpty());
    }
    {
        LogCapture log;
        save("Mixer1", "water_dosing_phases", "1 1");
        save("Mixer1", "mixing_time", "");
        save("Conveyer1", "lift_time", "3");
        EXPECT_THAT(log.messages(), ElementsAre("INFO: changed Mixer1.water_dosing_phases from [0,1,0] to 1 1",
                                                "INFO: changed Mixer1.mixing_time from 90 to ",
                                                "INFO: changed Conveyer1.lift_time from null to 3"));
    }
    // An unchanged value still rewrites the file: the comment is gone.
    EXPECT_THAT(stored_text(), testing::Not(HasSubstr("comments go")));
}

TEST_F(SchemaValues, RefusedValueLeavesTheFileAlone) {
    for (const char* v : {"26", "nan", "inf", "abc", ""}) {
        SCOPED_TRACE(v);
        CheckedValue r = save("AggregateSilo2", "humidity_theoretical", v);
        EXPECT_TRUE(r.err);
        EXPECT_EQ(r.value, nullptr);
        EXPECT_EQ(stored_text(), PARAMETERS);
    }
}

TEST_F(SchemaValues, SaveToANodeTheFileLacksFails) {
    plant_.write("set/parameters.hjson", "{Mixer1: {volume: 2.0}}");
    EXPECT_THROW(save("WaterSilo1", "temperature", "12"), tevo::SchemaValuesError);
    EXPECT_EQ(stored_text(), "{Mixer1: {volume: 2.0}}");
}

// A client cannot grow the file that the control system reads: names the node lacks and the
// schema does not name for its type, and oversized names and values, are refused as data.
TEST_F(SchemaValues, SavesRefuseParametersTheSchemaDoesNotNameAndOversizedInput) {
    struct Case {
        std::string k, subk;
        std::optional<std::string> v;
        const char* warning;
    };
    const std::string x8000(8000, 'x');
    const Case cases[] = {
        {"AggregateSilo2", "injected_1_" + x8000, "1", "name longer than 128 bytes refused"},
        {"AggregateSilo2", "injected_2", "1", "AggregateSilo2.injected_2: refused, the node has no such parameter"},
        {"Mixer1", "lift_time", "1", "Mixer1.lift_time: refused"},  // the schema names it for conveyers only
        {"Mixer1", "Conveyer:lift_time", "1", "refused"},
        {"AggregateSilo" + std::string(200, '9'), "humidity_theoretical", "1", "name longer than 128 bytes refused"},
        {"Mixer1", "water_dosing_phases", std::string(4097, '1'), "value of 4097 bytes refused, the longest is 4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        LogCapture log;
        CheckedValue r = save(c.k, c.subk, c.v);
        EXPECT_TRUE(r.err);
        EXPECT_EQ(r.value, nullptr);
        ASSERT_EQ(log.messages().size(), 1u);
        EXPECT_THAT(log.messages()[0], testing::StartsWith("WARNING: "));
        EXPECT_THAT(log.messages()[0], HasSubstr(c.warning));
        EXPECT_LT(log.messages()[0].size(), 400u);  // the log is not flooded either
        EXPECT_EQ(stored_text(), PARAMETERS);
    }
    for (int i = 0; i < 30; ++i) save("AggregateSilo2", "injected_" + std::to_string(i) + "_" + x8000, "1");
    EXPECT_EQ(stored_text(), PARAMETERS);

    // What the schema names is still added: bare for any node, qualified for its type alone;
    // a parameter the node holds stays writable whatever the schema says; the bounds hold.
    EXPECT_FALSE(save("Conveyer1", "lift_time", "3").err);
    EXPECT_FALSE(save("TruckChangeHorn", "new_parameter", "4").err);
    EXPECT_FALSE(save("TruckChangeHorn", "horn_time", "6").err);
    std::string longest_list = "1";
    while (longest_list.size() + 2 <= 4096) longest_list += " 1";
    EXPECT_FALSE(save("Mixer1", "water_dosing_phases", longest_list).err);
    Record after = stored();
    EXPECT_EQ(after.at("Conveyer1").at("lift_time"), 3);
    EXPECT_EQ(after.at("TruckChangeHorn").at("new_parameter"), 4);
    EXPECT_EQ(after.at("TruckChangeHorn").at("horn_time"), 6);
}

TEST_F(SchemaValues, ConcurrentSavesToDifferentParametersAllLand) {
    constexpr int N = 32;
    for (int i = 0; i < N; ++i) schema_["p" + std::to_string(i)] = Record::object();
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i)
        threads.emplace_back([this, i] {
            CheckedValue r = save(i % 2 ? "Mixer1" : "Conveyer1", "p" + std::to_string(i), std::to_string(i * 10));
            EXPECT_FALSE(r.err);
        });
    for (std::thread& t : threads) t.join();
    Record after = stored();
    for (int i = 0; i < N; ++i) {
        SCOPED_TRACE(i);
        const Record& node = after.at(i % 2 ? "Mixer1" : "Conveyer1");
        ASSERT_TRUE(node.contains("p" + std::to_string(i)));
        EXPECT_EQ(node.at("p" + std::to_string(i)), i * 10);
    }
    EXPECT_EQ(after.at("Mixer1").at("volume"), 2.0);
}

}  // namespace
