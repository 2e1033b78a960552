#include "plantlib/plant/legacy_structure.h"

#include "plantlib/text/hjson.h"
#include "plantlib/text/ini.h"
#include "plantlib/text/json_text.h"

#include "log_capture.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

using plantlib::Record;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::TempPlant;

namespace {

Record J(const std::string& text) { return Record::parse(text); }

const std::string KELDA = std::string(TEVO_SOURCE_DIR) + "/examples/kelda/set/";

std::vector<std::string> keys_of(const Record& records) {
    std::vector<std::string> keys;
    for (const auto& [k, r] : records.items()) keys.push_back(k);
    return keys;
}

// A plant reshaped in every way the conversion knows: a weighing conveyer in place of the first
// aggregate bin, a water bin without an open output metered by a flowmeter, a reservoir under a
// conveyer, a chute after the first of two mixers, additional water with an inverted meter.
const char* const RESHAPED_BASE = R"([General]
Application=Reshaped
WeighingConveyer=1
AdmixtureBinsOpenWithoutTension=1
[Structure]
Mixers=2
Lifts=0
Conveyers=1
Reservoirs=1
[Aggregate]
Bins=1
Scales=1
Silos=2
HumidityProbes=1
[Aggregate_Bin1]
Silos=2
CorrespondingScale=1
Target=W2
[Admixture]
Bins=1
Scales=1
Silos=1
[Admixture_Bin1]
Silos=1
CorrespondingScale=1
Target=W1
OverflowsToBin=2
[Cement]
Bins=0
Scales=0
[Water]
Bins=1
Scales=1
Silos=1
[Water_Bin1]
Silos=1
CorrespondingScale=1
[BinaryInput_Signals]
I_Bin1AGGclosed=-30
I_WTRadditional=-13
I_ReductionOn=14
I_CnvMalfunction=15
I_WeighingCnvMalfunction=x
I_FreePath=-3
[BinaryOutput_Signals]
O_AGG1intoBin1=1
O_AGG2intoBin1=2
O_ADM1intoBin1=3
O_WTR1intoBin1=4
O_Bin1AGGopen=5
O_Bin1AGGclose=6
O_Bin1ADMopen=7
O_Rsv1AGGopen=8
O_WTRadditional=9
O_FilterShakeOff=4
O_OpenDiffuser=19
O_Cnv1AGGon=20
[AnalogInput_Signals]
Water_Scale1=5
Humidity_Probe1=2
)";
const char* const RESHAPED_SETTINGS = R"([AnalogInput_Offsets]
Offset5=10
Offset2=0
[AnalogInput_Coefficients]
Coefficient5=0.5
Coefficient2=0.01
[Counter_Coefficients]
Counter5=0.25
)";
const char* const RESHAPED_PARAMETERS = R"([Aggregate_Bin1_Silo1]
TimeDistanceToConveyerEnd=3
[Aggregate_Bin1_Silo2]
TimeDistanceToConveyerEnd=7.5
HumidityProbe_Number=1
[Aggregate_Scale1]
Check_Duration_Emptying_Weighing_Conveyer=12
Delay_After_Stop_Of_Weighing_Conveyer=4
Range=3000
[Aggregate_Bin1]
Capacity=2500
Close_Delay=0.5
[Water_Scale1]
Range=600
Tolerance=1.5
[Miscellaneous]
Conveyer_Empty_Duration=30
)";
const char* const RESHAPED_RECORDS = R"({
    "General": {"_type": "General", "sig_pc": null, "__plant_name": "Reshaped"},
    "Final": {"_type": "Final"},
    "Other": {"_type": "Other", "sig_powering_off": null, "sig_other_malfunction": null, "sig_cnv_fuse_ok": null, "sig_cnv_fuse_not_ok": null, "sig_freepath_inv": "VARUV_DI_003"},
    "Mixer1": {"_type": "Mixer", "sig_start": null, "sig_stop": null, "sig_open": null, "sig_close": null, "sig_is_running": null, "sigs_is_open": [], "sig_is_closed": null, "sig_is_cover_open": null, "sig_lubricate": null, "sig_exhaust": null, "sig_consistency": null, "consistency_coefficient": null, "consistency_offset": null, "sig_moisture": null, "moisture_coefficient": null, "moisture_offset": null, "sink": "Chute1", "consistency_is_decimal": null, "continuing_closing_of_bay": null, "hydraulic_bay": null, "sigs_filter_clean": ["VARUV_DO_019"]},
    "Mixer2": {"_type": "Mixer", "sig_start": null, "sig_stop": null, "sig_open": null, "sig_close": null, "sig_is_running": null, "sigs_is_open": [], "sig_is_closed": null, "sig_is_cover_open": null, "sig_lubricate": null, "sig_exhaust": null, "sig_consistency": null, "consistency_coefficient": null, "consistency_offset": null, "sig_moisture": null, "moisture_coefficient": null, "moisture_offset": null, "sink": "Final", "consistency_is_decimal": null, "continuing_closing_of_bay": null, "hydraulic_bay": null, "sigs_filter_clean": ["VARUV_DO_019"]},
    "Conveyer1": {"_type": "Conveyer", "sig_start": "VARUV_DO_020", "sig_stop": null, "sig_is_running": null, "sig_is_empty": null, "length_sec": 30.0, "sink": "AggregateReservoir1", "sig_fuse_malfunction": "VARUV_DI_015", "autostop_timeout": null},
    "AggregateReservoir1": {"_type": "Bin", "sig_open": "VARUV_DO_008", "sig_is_closed": null, "sink": "Mixer1"},
    "MoistureProbe1": {"_type": "MoistureProbe", "sig": "VARUV_AI_02", "offset": 0, "coefficient": 0.01},
    "AggregateScale1": {"_type": "Scale", "range": 3000},
    "AggregateBin1": {"_type": "Conveyer", "sink": "Conveyer1", "scale": "AggregateScale1", "sig_start": "VARUV_DO_005", "length_sec": 10.0, "capacity": 2500, "filling_delay": 4.0, "close_delay": 0.5, "sig_requirement": null, "sig_is_granted": null, "sig_stop": "VARUV_DO_006", "sig_fuse_malfunction": null},
    "AggregateSilo1": {"_type": "Silo", "sig_open": "VARUV_DO_001", "sig_is_closed": null, "sig_is_open": null, "sink": "AggregateBin1", "time_distance_to_conveyer_end": 3},
    "AggregateSilo2": {"_type": "Silo", "sig_open": "VARUV_DO_002", "sig_is_closed": null, "sig_is_open": null, "sink": "AggregateBin1", "time_distance_to_conveyer_end": 7.5, "moisture_probe": "MoistureProbe1"},
    "AdmixtureScale1": {"_type": "Scale"},
    "AdmixtureBin1": {"_type": "Bin", "scale": "AdmixtureScale1", "_open_without_tension": 1, "overflows_to": "AdmixtureBin2", "sig_open": "VARUV_DO_007", "sig_close": null, "sig_is_open": null, "sig_is_closed": null, "sig_flush": null, "sig_vibrator": null, "sig_requirement": null, "sig_is_granted": null, "sink": "WaterBin1"},
    "AdmixtureSilo1": {"_type": "Silo", "sig_open": "VARUV_DO_003", "sig_is_closed": null, "sig_is_open": null, "sink": "AdmixtureBin1"},
    "WaterSilo1": {"_type": "Silo", "sig_open": "VARUV_DO_004", "sig_is_closed": null, "sig_is_open": null, "sink": "WaterFlowmeter1"},
    "WaterFlowmeter1": {"_type": "Flowmeter", "sink": "Mixer1", "sig_accum": "VARUV_AI_05", "offset": 10, "coefficient": 0.5, "_params_from_k": "WaterScale1", "_params_from_type": "Scale", "sig_reset": "VARUV_DO_999", "range": 600, "tolerance": 1.5},
    "Chute1": {"_type": "Chute", "sig_vibrator": null, "sig_extend": null, "sig_unextend": null, "sig_is_extended": "VARUV_DI_014", "sink": "Final"},
    "WaterAdditionalSilo": {"_type": "Silo", "sig_open": "VARUV_DO_009", "sink": "WaterAdditionalFlowmeter"},
    "WaterAdditionalFlowmeter": {"_type": "Flowmeter", "sink": "Mixer1", "sig_pulse": "!VARUV_DI_013", "pulse_coefficient": 0.25}
})";

TEST(LegacyStructure, TheDemoKeldaPlantWhole) {
    testing_support::LogCapture log;
    Record stru = plantlib::structure_from_base_ini_pre(KELDA + "base.ini", KELDA + "parameters.ini", KELDA + "settings.ini");
    EXPECT_THAT(keys_of(stru),
                ElementsAre("General", "Final", "Other", "Mixer1", "Lift1", "TruckChangeHorn", "Semaphore1",
                            "MoistureProbe1", "MoistureProbe2", "Thermometer1", "AggregateScale1", "AggregateScale2",
                            "AggregateBin1", "AggregateBin2", "AggregateSilo1", "AggregateSilo2", "AggregateSilo3",
                            "AggregateSilo4", "AdmixtureScale1", "AdmixtureScale2", "AdmixtureBin1", "AdmixtureBin2",
                            "AdmixtureSilo1", "AdmixtureSilo2", "CementScale1", "CementBin1", "CementSilo1",
                            "CementSilo2", "WaterScale1", "WaterBin1", "WaterSilo1", "WaterSilo2"));
    Record sinks = Record::object();
    for (const auto& [k, r] : stru.items())
        if (r.contains("sink")) sinks[k] = r.at("sink");
    EXPECT_EQ(sinks, J(R"({"Mixer1": "Final", "Lift1": "Mixer1", "AggregateBin1": "Lift1", "AggregateBin2": "Lift1",
        "AggregateSilo1": "AggregateBin1", "AggregateSilo2": "AggregateBin1", "AggregateSilo3": "AggregateBin2",
        "AggregateSilo4": "AggregateBin2", "AdmixtureBin1": "WaterBin1", "AdmixtureBin2": "WaterBin1",
        "AdmixtureSilo1": "AdmixtureBin1", "AdmixtureSilo2": "AdmixtureBin2", "CementBin1": "Mixer1",
        "CementSilo1": "CementBin1", "CementSilo2": "CementBin1", "WaterBin1": "Mixer1", "WaterSilo1": "WaterBin1",
        "WaterSilo2": "WaterBin1"})"));

    EXPECT_EQ(stru.at("General"), J(R"({"_type": "General", "sig_pc": "VARUV_DI_000",
        "__plant_name": "Betonárna Hněvotín – linka 1"})"));
    EXPECT_EQ(stru.at("Other"), J(R"({"_type": "Other", "sig_powering_off": "VARUV_DI_001",
        "sig_other_malfunction": "!VARUV_DI_002", "sig_cnv_fuse_ok": null, "sig_cnv_fuse_not_ok": null})"));
    EXPECT_EQ(stru.at("Lift1"), J(R"({"_type": "Lift", "sig_go_up": "VARUV_DO_006", "sig_go_down": "VARUV_DO_007",
        "sig_go_wait": "VARUV_DO_008", "sig_vibrator": "VARUV_DO_009", "sig_is_down": "VARUV_DI_007",
        "sig_is_waiting": "VARUV_DI_008", "sig_is_up": "VARUV_DI_009", "sig_is_total": null,
        "sig_is_rope_loose": null, "sig_is_not_rope_loose": "VARUV_DI_010", "sig_is_door_open": null,
        "sig_is_not_door_open": "VARUV_DI_011", "sig_is_fuse_ok": "VARUV_DI_012", "sig_is_not_fuse_ok": null,
        "wait_with_top": 0, "sink": "Mixer1", "vibrate_after": 3.0, "check_run_duration": 25,
        "coming_down_delay": 2.0, "wait_in_waiting_duration": 4.0, "start_delay": 1.0,
        "start_delay_of_first_batch": 10.0, "maintenance_interval_strokes": 20000})"));
    const Record& mixer = stru.at("Mixer1");
    EXPECT_EQ(mixer.at("sigs_is_open"), J(R"(["VARUV_DI_004"])"));
    EXPECT_EQ(mixer.at("sig_consistency"), "VARUV_AI_06");
    EXPECT_EQ(mixer.at("consistency_offset"), 0);
    EXPECT_EQ(mixer.at("consistency_coefficient"), 0.0488);
    EXPECT_EQ(mixer.at("sig_moisture"), nullptr);
    EXPECT_EQ(mixer.at("sigs_filter_clean"), J(R"(["VARUV_DO_005"])"));
    EXPECT_EQ(mixer.at("hydraulic_bay"), 1);
    EXPECT_EQ(mixer.at("consistency_empty"), 820);  // from Consistency_Maximum
    EXPECT_EQ(mixer.at("lubrication_interval"), 14400);
    EXPECT_FALSE(mixer.contains("_lubrication_interval_hours"));
    EXPECT_EQ(stru.at("MoistureProbe2"), J(R"({"_type": "MoistureProbe", "sig": "VARUV_AI_08", "offset": 0,
        "coefficient": 0.0051})"));
    EXPECT_EQ(stru.at("Thermometer1"), J(R"({"_type": "Thermometer", "sig": "VARUV_AI_09", "offset": 200,
        "coefficient": 0.025})"));
    // An inverted closed input of a bin without an opened input is its opened input.
    EXPECT_EQ(stru.at("AdmixtureBin1").at("sig_is_open"), "VARUV_DI_035");
    EXPECT_EQ(stru.at("AdmixtureBin1").at("sig_is_closed"), nullptr);
    EXPECT_FALSE(stru.at("AdmixtureBin1").contains("_target"));
    EXPECT_EQ(stru.at("CementBin1").at("sigs_filter_clean"), J(R"(["VARUV_DO_037"])"));
    EXPECT_EQ(stru.at("CementSilo2").at("sig_aeration"), "VARUV_DO_038");
    EXPECT_EQ(stru.at("AggregateSilo4").at("sig_vibrator"), nullptr);
    EXPECT_EQ(stru.at("AggregateSilo1"), J(R"({"_type": "Silo", "sig_open": "VARUV_DO_016",
        "sig_is_closed": "VARUV_DI_016", "sig_is_open": null, "sink": "AggregateBin1", "sig_fast": null,
        "humidity_theoretical": 4.5, "fine_dosing_threshold": 150, "vibration_automatic": 0, "vibrate_after": 2.0,
        "automatic_pour_retries": 2, "moisture_probe": "MoistureProbe1"})"));
    EXPECT_FALSE(stru.at("AggregateSilo3").contains("moisture_probe"));  // probe number 0
    EXPECT_EQ(stru.at("WaterSilo1").at("thermometer"), "Thermometer1");
    EXPECT_EQ(stru.at("AggregateScale2").at("tolerance"), 2.5);

    EXPECT_THAT(log.messages(),
                ElementsAre("DEBUG: creating 1 mixers", "DEBUG: creating 1 lifts", "DEBUG: creating 0 conveyers",
                            "DEBUG: creating 0 reservoirs", "DEBUG: creating horn", "DEBUG: creating semaphore",
                            "DEBUG: creating 2 moisture probes", "DEBUG: creating thermometer 1",
                            "DEBUG: overriding sink of AggregateBin1 to Lift1",
                            "DEBUG: overriding sink of AggregateBin2 to Lift1",
                            "DEBUG: overriding sink of AdmixtureBin1 to WaterBin1",
                            "DEBUG: overriding sink of AdmixtureBin2 to WaterBin1",
                            "DEBUG: setting sink of CementBin1 to Mixer1", "DEBUG: setting sink of WaterBin1 to Mixer1"));
}

struct Files {
    std::string base, parameters, settings;
};

Files write_plant(const TempPlant& plant, const std::string& base, const std::string& settings = "",
                  const std::string& parameters = "") {
    return {plant.write("base.ini", base).string(), plant.write("parameters.ini", parameters).string(),
            plant.write("settings.ini", settings).string()};
}

Record convert(const Files& f) { return plantlib::structure_from_base_ini_pre(f.base, f.parameters, f.settings); }

TEST(LegacyStructure, AReshapedPlantWhole) {
    TempPlant plant;
    testing_support::LogCapture log;
    Record stru = convert(write_plant(plant, RESHAPED_BASE, RESHAPED_SETTINGS, RESHAPED_PARAMETERS));
    EXPECT_EQ(stru, J(RESHAPED_RECORDS)) << plantlib::json_text(stru, plantlib::JsonForm::plain);
    std::vector<std::string> messages = log.messages();
    for (const char* expected :
         {"DEBUG: setting sink of Conveyer1 to AggregateReservoir1", "DEBUG: creating flowmeter to replace WaterBin1",
          "DEBUG: adding WaterFlowmeter1", "DEBUG: deleting WaterBin1", "DEBUG: deleting WaterScale1",
          "DEBUG: morphing AggregateBin1 to weighing conveyer", "DEBUG: max time_distance_to_conveyer_end is 7.5",
          "DEBUG: creating chute of concrete and plugging it after Mixer1", "DEBUG: additional water found",
          "DEBUG: adding flowmeter for additional water",
          "WARNING: Moisture_Probe1 not found, probably running old version of control. trying Humidity_Probe1",
          "WARNING: AdmixtureBin1 still feeds WaterBin1, which WaterFlowmeter1 replaces"})
        EXPECT_THAT(messages, testing::Contains(expected));
}

// The records written as a structure.hjson read back as the very same records.
TEST(LegacyStructure, HjsonRoundTripKeepsEveryRecord) {
    TempPlant plant;
    Record reshaped = convert(write_plant(plant, RESHAPED_BASE, RESHAPED_SETTINGS, RESHAPED_PARAMETERS));
    Record demo = plantlib::structure_from_base_ini_pre(KELDA + "base.ini", KELDA + "parameters.ini", KELDA + "settings.ini");
    for (const Record* stru : {&reshaped, &demo}) {
        auto fn = plant.write("structure.hjson", plantlib::hjson_text(*stru) + "\n");
        Record back = plantlib::structure_from_structure_hjson_pre(fn);
        EXPECT_EQ(back, *stru);
        EXPECT_EQ(plantlib::json_text(back, plantlib::JsonForm::plain), plantlib::json_text(*stru, plantlib::JsonForm::plain));
    }
}

class RecordNode : public plantlib::NodeOf<RecordNode> {
public:
    using NodeOf::NodeOf;
};

TEST(LegacyStructure, ObjectsWithTheirSources) {
    plantlib::NodeFactory factory;
    for (const char* type : {"General", "Final", "Other", "Mixer", "Lift", "Horn", "Semaphore", "MoistureProbe",
                             "Thermometer", "Scale", "Bin", "Silo"})
        factory.emplace(type, [](const std::string& k) { return std::make_unique<RecordNode>(k); });
    plantlib::NodeMap nodes =
        plantlib::structure_from_base_ini(KELDA + "base.ini", KELDA + "parameters.ini", KELDA + "settings.ini", factory);
    auto find = [&](const std::string& k) -> const Record& {
        for (const auto& [key, node] : nodes)
            if (key == k) return node->d;
        throw std::out_of_range(k);
    };
    EXPECT_EQ(nodes.front().first, "General");
    EXPECT_EQ(find("Lift1").at("_sources"), J(R"(["AggregateBin1", "AggregateBin2"])"));
    EXPECT_EQ(find("WaterBin1").at("_sources"), J(R"(["AdmixtureBin1", "AdmixtureBin2", "WaterSilo1", "WaterSilo2"])"));
    EXPECT_EQ(find("AggregateScale1").at("_sources"), J(R"(["AggregateBin1"])"));
    EXPECT_EQ(find("Final").at("_sources"), J(R"(["Mixer1"])"));

    factory.erase("Horn");
    EXPECT_THROW(plantlib::structure_from_base_ini(KELDA + "base.ini", KELDA + "parameters.ini", KELDA + "settings.ini",
                                                   factory),
                 plantlib::StructureError);
}

// A small plant: one mixer, no other nodes, every signal section present; entries replace or
// add lines ("Section", "Key=value"), a value "-" removes the key.
std::string small_base(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::pair<std::string, std::vector<std::string>>> sections = {
        {"General", {}},
        {"Structure", {"Mixers=1", "Lifts=0", "Conveyers=0", "Reservoirs=0"}},
        {"Aggregate", {"Bins=0", "Scales=0", "Silos=0", "MoistureProbes=0"}},
        {"Admixture", {"Bins=0", "Scales=0", "Silos=0"}},
        {"Cement", {"Bins=0", "Scales=0", "Silos=0"}},
        {"Water", {"Bins=0", "Scales=0", "Silos=0"}},
        {"BinaryInput_Signals", {}},
        {"BinaryOutput_Signals", {}},
        {"AnalogInput_Signals", {}},
    };
    for (const auto& entry : entries) {
        const std::string& section = entry.first;
        const std::string& line = entry.second;
        auto s = std::find_if(sections.begin(), sections.end(), [&](const auto& e) { return e.first == section; });
        if (s == sections.end()) s = sections.insert(sections.end(), {section, {}});
        const std::string key = line.substr(0, line.find('='));
        auto l = std::find_if(s->second.begin(), s->second.end(), [&](const std::string& e) { return e.starts_with(key + "="); });
        if (line == key + "=-") {
            if (l != s->second.end()) s->second.erase(l);
        } else if (l != s->second.end()) {
            *l = line;
        } else {
            s->second.push_back(line);
        }
    }
    std::string text;
    for (const auto& [section, lines] : sections) {
        text += "[" + section + "]\r\n";
        for (const std::string& line : lines) text += line + "\r\n";
    }
    return text;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// Two aggregate bins of 2 silos each over Lift1, and a water bin, with their scales.
const Entries TWO_BINS = {
    {"Structure", "Lifts=1"},
    {"Aggregate", "Bins=2"}, {"Aggregate", "Scales=2"}, {"Aggregate", "Silos=4"},
    {"Aggregate_Bin1", "Silos=2"}, {"Aggregate_Bin1", "CorrespondingScale=1"},
    {"Aggregate_Bin2", "Silos=2"}, {"Aggregate_Bin2", "CorrespondingScale=2"},
    {"BinaryOutput_Signals", "O_Bin1AGGopen=30"}, {"BinaryOutput_Signals", "O_Bin2AGGopen=31"},
    {"BinaryOutput_Signals", "O_AGG1intoBin1=1"}, {"BinaryOutput_Signals", "O_AGG2intoBin1=2"},
    {"BinaryOutput_Signals", "O_AGG3intoBin2=3"}, {"BinaryOutput_Signals", "O_AGG4intoBin2=4"},
};

Entries with(Entries base, const Entries& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

TEST(LegacyStructure, EdgeCasesOfTheSteps) {
    struct Case {
        const char* what;
        Entries entries;
        const char* parameters;
        const char* expected;  // node key -> the fields it must hold (null: the node must be missing)
        std::vector<std::pair<std::string, std::string>> absent;  // node, field
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"two mixers share inputs, the diffuser wins, only Mixer1 feeds the chute",
         {{"Structure", "Mixers=2"}, {"BinaryOutput_Signals", "O_FilterShakeOff=4"},
          {"BinaryOutput_Signals", "O_OpenDiffuser=9"}, {"BinaryOutput_Signals", "O_Exhaust=7"},
          {"BinaryOutput_Signals", "O_ChuteOfConcreteVibration=8"}},
         "",
         R"({"Mixer1": {"sigs_filter_clean": ["VARUV_DO_009"], "sig_exhaust": "VARUV_DO_007", "sink": "Chute1"},
             "Mixer2": {"sigs_filter_clean": ["VARUV_DO_009"], "sig_exhaust": "VARUV_DO_007", "sink": "Final"},
             "Chute1": {"_type": "Chute", "sig_vibrator": "VARUV_DO_008", "sig_extend": null, "sig_unextend": null,
                        "sig_is_extended": null, "sink": "Final"}})",
         {},
         {}},
        {"the shake-off alone cleans the filter",
         {{"BinaryOutput_Signals", "O_FilterShakeOff=4"}},
         "",
         R"({"Mixer1": {"sigs_filter_clean": ["VARUV_DO_004"]}})",
         {},
         {}},
        {"lift inputs: inverted fuse, plain zone",
         {{"Structure", "Lifts=1"}, {"BinaryInput_Signals", "I_Lft1fuseOK=-12"},
          {"BinaryInput_Signals", "I_Lft1zoneOK=5"}, {"BinaryInput_Signals", "I_Lft1rope=6"}},
         "",
         R"({"Lift1": {"sig_is_fuse_ok": null, "sig_is_not_fuse_ok": "VARUV_DI_012", "sig_is_door_open": null,
                       "sig_is_not_door_open": "VARUV_DI_005", "sig_is_rope_loose": "VARUV_DI_006",
                       "sig_is_not_rope_loose": null, "wait_with_top": null}})",
         {{"Lift1", "scale"}},
         {}},
        {"an inverted free path",
         {{"BinaryInput_Signals", "I_FreePath=-3"}},
         "",
         R"({"Other": {"sig_freepath_inv": "VARUV_DI_003"}})",
         {{"Other", "sig_freepath"}},
         {}},
        {"a plain free path",
         {{"BinaryInput_Signals", "I_FreePath=3"}},
         "",
         R"({"Other": {"sig_freepath": "VARUV_DI_003"}})",
         {{"Other", "sig_freepath_inv"}},
         {}},
        {"no free path",
         {{"BinaryInput_Signals", "I_FreePath=x"}, {"General", "Application=-"}},
         "",
         R"({"General": {"__plant_name": null}})",
         {{"Other", "sig_freepath_inv"}, {"Other", "sig_freepath"}},
         {}},
        {"silos from the largest bin when the material gives none",
         with(TWO_BINS, {{"Aggregate", "Silos=-"}, {"Aggregate_Bin1", "Silos=4"}, {"Aggregate_Bin2", "Silos=6"}}),
         "",
         R"({"AggregateSilo6": {"_type": "Silo"}})",
         {{"AggregateSilo6", "sink"}},
         {"WARNING: number of silos not specified for Aggregate! falling back to maximum value from individual bins.",
          "DEBUG: maximum value of silos for Aggregate is 6"}},
        {"a silo into two bins feeds the higher; one into a bin not there names it anyway",
         with(TWO_BINS, {{"BinaryOutput_Signals", "O_AGG1intoBin2=5"}, {"BinaryOutput_Signals", "O_AGG2intoBin3=6"},
                         {"BinaryOutput_Signals", "O_Bin3AGGopen=nonsense-but-never-read"}}),
         "",
         R"({"AggregateSilo1": {"sink": "AggregateBin2", "sig_open": "VARUV_DO_005"},
             "AggregateSilo2": {"sink": "AggregateBin3", "sig_open": "VARUV_DO_006"}, "AggregateBin3": null})",
         {},
         {}},
        {"fast silos default to the bin's silos; listed ones get a null fast signal when it is not wired",
         with(TWO_BINS, {{"BinaryOutput_Signals", "O_Bin1AGGfast=40"}, {"Aggregate_Bin2", "FastSilo=2,3, 9"},
                         {"Aggregate_Bin1", "VibrationSilo=1"}, {"Aggregate_Bin1", "AerationSilo=2"},
                         {"BinaryOutput_Signals", "O_Bin1AGGaid=41"}}),
         "",
         R"({"AggregateSilo1": {"sig_fast": "VARUV_DO_040", "sig_vibrator": "VARUV_DO_041"},
             "AggregateSilo2": {"sig_fast": null, "sig_aeration": "VARUV_DO_041"},
             "AggregateSilo3": {"sig_fast": null}})",
         {{"AggregateSilo4", "sig_fast"}, {"AggregateSilo1", "sig_aeration"}},
         {"INFO: sig_fast found for Aggregate_Bin1 but FastSilo not specified, defaulting to all bin silos [1, 2]"}},
        {"a silo closed-input wired inverted is its open input",
         with(TWO_BINS, {{"BinaryInput_Signals", "I_AGG1intoBin1closed=-17"}, {"BinaryInput_Signals", "I_AGG2intoBin1closed=18"}}),
         "",
         R"({"AggregateSilo1": {"sig_is_closed": null, "sig_is_open": "VARUV_DI_017"},
             "AggregateSilo2": {"sig_is_closed": "VARUV_DI_018", "sig_is_open": null}})",
         {},
         {}},
        {"a bin without an open output over the lift gives the lift its scale",
         with(TWO_BINS, {{"BinaryOutput_Signals", "O_Bin1AGGopen=x"}}),
         "",
         R"({"AggregateBin1": null, "Lift1": {"scale": "AggregateScale1"}, "AggregateScale1": {"_type": "Scale"},
             "AggregateSilo1": {"sink": "Lift1"}, "AggregateSilo2": {"sink": "Lift1"},
             "AggregateSilo3": {"sink": "AggregateBin2"}})",
         {},
         {"DEBUG: rewiring scale from AggregateBin1 to Lift1",
          "DEBUG: setting sink of AggregateSilo1 from AggregateBin1 to Lift1",
          "DEBUG: setting sink of AggregateSilo2 from AggregateBin1 to Lift1", "DEBUG: removing AggregateBin1"}},
        {"a weighing conveyer is at least 5 seconds long",
         with(TWO_BINS, {{"Structure", "Lifts=0"}, {"General", "WeighingConveyer=1"}}),
         "[Aggregate_Bin1_Silo1]\r\nTimeDistanceToConveyerEnd=3\r\n",
         R"({"AggregateBin1": {"_type": "Conveyer", "length_sec": 5, "sig_start": "VARUV_DO_030",
             "sig_fuse_malfunction": null, "sink": "Mixer1"}, "AggregateBin2": {"_type": "Bin"}})",
         {{"AggregateBin1", "sig_stop"}, {"AggregateBin1", "sig_is_not_running"}},
         {"DEBUG: max time_distance_to_conveyer_end is 3", "DEBUG: length_sec too small, overriding to 5"}},
        {"the emptying check of the scale gives the weighing conveyer its length, without a lower bound",
         with(TWO_BINS, {{"Structure", "Lifts=0"}, {"General", "WeighingConveyer=1"}}),
         "[Aggregate_Scale1]\r\nCheck_Duration_Emptying_Weighing_Conveyer=4\r\n",
         R"({"AggregateBin1": {"length_sec": 2.0, "filling_delay": null}})",
         {},
         {"DEBUG: max time_distance_to_conveyer_end is 0.0", "DEBUG: length_sec too small, overriding to 5"}},
        {"Conveyer1 without Miscellaneous",
         {{"Structure", "Conveyers=2"}},
         "",
         R"({"Conveyer1": {"length_sec": null, "autostop_timeout": null, "sig_fuse_malfunction": null,
             "sink": "Mixer1"}, "Conveyer2": {"length_sec": 5, "sink": "Mixer1"}})",
         {{"Conveyer2", "autostop_timeout"}},
         {}},
        {"additional water without a meter",
         {{"BinaryOutput_Signals", "O_WTRadditional=3"}},
         "",
         R"({"WaterAdditionalSilo": {"_type": "Silo", "sig_open": "VARUV_DO_003", "sink": "Mixer1"},
             "WaterAdditionalFlowmeter": null})",
         {},
         {"DEBUG: additional water has no meter"}},
        {"silo 12 is wired but takes no legacy parameters",
         {{"Aggregate", "Bins=1"}, {"Aggregate", "Scales=1"}, {"Aggregate", "Silos=12"}, {"Aggregate_Bin1", "Silos=12"},
          {"Aggregate_Bin1", "CorrespondingScale=1"}, {"BinaryOutput_Signals", "O_Bin1AGGopen=1"},
          {"BinaryOutput_Signals", "O_AGG12intoBin1=12"}, {"BinaryOutput_Signals", "O_AGG1intoBin1=2"}},
         "[Aggregate_Bin1_Silo12]\r\nHumidity_Theoretical=4.5\r\n[Aggregate_Bin1_Silo1]\r\nHumidity_Theoretical=2.5\r\n",
         R"({"AggregateSilo12": {"sig_open": "VARUV_DO_012", "sink": "AggregateBin1"},
             "AggregateSilo1": {"humidity_theoretical": 2.5}})",
         {{"AggregateSilo12", "humidity_theoretical"}},
         {}},
        {"bins past the tenth are wired too",
         {{"Aggregate", "Bins=11"}, {"Aggregate", "Scales=1"}, {"Aggregate", "Silos=1"},
          {"Aggregate_Bin1", "Silos=0"}, {"Aggregate_Bin1", "CorrespondingScale=1"}, {"Aggregate_Bin2", "Silos=0"},
          {"Aggregate_Bin2", "CorrespondingScale=1"}, {"Aggregate_Bin3", "Silos=0"}, {"Aggregate_Bin3", "CorrespondingScale=1"},
          {"Aggregate_Bin4", "Silos=0"}, {"Aggregate_Bin4", "CorrespondingScale=1"}, {"Aggregate_Bin5", "Silos=0"},
          {"Aggregate_Bin5", "CorrespondingScale=1"}, {"Aggregate_Bin6", "Silos=0"}, {"Aggregate_Bin6", "CorrespondingScale=1"},
          {"Aggregate_Bin7", "Silos=0"}, {"Aggregate_Bin7", "CorrespondingScale=1"}, {"Aggregate_Bin8", "Silos=0"},
          {"Aggregate_Bin8", "CorrespondingScale=1"}, {"Aggregate_Bin9", "Silos=0"}, {"Aggregate_Bin9", "CorrespondingScale=1"},
          {"Aggregate_Bin10", "Silos=0"}, {"Aggregate_Bin10", "CorrespondingScale=1"},
          {"Aggregate_Bin11", "Silos=1"}, {"Aggregate_Bin11", "CorrespondingScale=1"},
          {"BinaryOutput_Signals", "O_Bin11AGGopen=11"}, {"BinaryOutput_Signals", "O_AGG1intoBin11=1"}},
         "",
         R"({"AggregateBin11": {"_type": "Bin", "sig_open": "VARUV_DO_011", "sink": "Mixer1"},
             "AggregateSilo1": {"sink": "AggregateBin11"}, "AggregateFlowmeter1": {"_type": "Flowmeter"}})",
         {},
         {"WARNING: Aggregate has 11 bins, more than 10: wiring bins 11 to 11 as well"}},
        {"a reservoir without an open output is kept",
         {{"Structure", "Reservoirs=1"}, {"Structure", "Conveyers=1"}, {"BinaryInput_Signals", "I_Rsv1AGGclosed=4"}},
         "",
         R"({"AggregateReservoir1": {"_type": "Bin", "sig_open": null, "sig_is_closed": "VARUV_DI_004", "sink": "Mixer1"},
             "Conveyer1": {"sink": "AggregateReservoir1"}})",
         {},
         {"WARNING: AggregateReservoir1 has no open output, kept as a bin"}},
        {"old probe keys",
         {{"Aggregate", "MoistureProbes=-"}, {"Aggregate", "HumidityProbes=2"}, {"AnalogInput_Signals", "Humidity_Probe1=x"},
          {"AnalogInput_Signals", "Moisture_Probe2=-"}},
         "",
         R"({"MoistureProbe1": {"_type": "MoistureProbe", "sig": null, "offset": null, "coefficient": null},
             "MoistureProbe2": {"sig": null}})",
         {},
         {"WARNING: MoistureProbes not found, probably running old version of control. trying HumidityProbes",
          "DEBUG: creating 2 moisture probes",
          "WARNING: Moisture_Probe1 not found, probably running old version of control. trying Humidity_Probe1"}},
        {"targets, overflows and tension of admixture and water bins",
         {{"Admixture", "Bins=3"}, {"Admixture", "Scales=1"}, {"General", "AdmixtureBinsOpenWithoutTension=0"},
          {"Admixture_Bin1", "Silos=0"}, {"Admixture_Bin1", "CorrespondingScale=1"}, {"Admixture_Bin1", "Target=W2"},
          {"Admixture_Bin1", "OverflowsToBin=2"},
          {"Admixture_Bin2", "Silos=0"}, {"Admixture_Bin2", "CorrespondingScale=1"}, {"Admixture_Bin2", "Target="},
          {"Admixture_Bin3", "Silos=0"}, {"Admixture_Bin3", "CorrespondingScale=1"}, {"Admixture_Bin3", "OverflowsToBin=0"},
          {"Water", "Bins=1"}, {"Water", "Scales=1"}, {"Water_Bin1", "Silos=0"}, {"Water_Bin1", "CorrespondingScale=1"},
          {"Water_Bin1", "Target=W1"},
          {"BinaryOutput_Signals", "O_Bin1ADMopen=1"}, {"BinaryOutput_Signals", "O_Bin2ADMopen=2"},
          {"BinaryOutput_Signals", "O_Bin3ADMopen=3"}, {"BinaryOutput_Signals", "O_Bin1WTRopen=4"}},
         "",
         R"({"AdmixtureBin1": {"sink": "WaterBin2", "overflows_to": "AdmixtureBin2"}, "AdmixtureBin2": {"sink": "Mixer1"},
             "AdmixtureBin3": {"sink": "Mixer1"}, "WaterBin1": {"_target": "W1", "sink": "Mixer1"}})",
         {{"AdmixtureBin1", "_target"}, {"AdmixtureBin2", "_target"}, {"AdmixtureBin1", "_open_without_tension"},
          {"AdmixtureBin3", "overflows_to"}},
         {"DEBUG: overriding sink of AdmixtureBin2 to Mixer1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempPlant plant;
        testing_support::LogCapture log;
        Record stru;
        try {
            stru = convert(write_plant(plant, small_base(c.entries), "", c.parameters));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        const Record expected = J(c.expected);
        for (const auto& [k, fields] : expected.items()) {
            if (fields.is_null()) {
                EXPECT_FALSE(stru.contains(k)) << k;
                continue;
            }
            ASSERT_TRUE(stru.contains(k)) << k;
            for (const auto& [name, v] : fields.items()) EXPECT_EQ(stru.at(k).value(name, Record("<missing>")), v) << k << "." << name;
        }
        for (const auto& [k, name] : c.absent) EXPECT_FALSE(stru.at(k).contains(name)) << k << "." << name;
        for (const std::string& m : c.messages) EXPECT_THAT(log.messages(), testing::Contains(m));
    }
}

TEST(LegacyStructure, BadInputFailsNamingFileSectionAndKey) {
    struct Case {
        const char* what;
        Entries entries;
        const char* settings;
        std::vector<std::string> fragments;  // "base.ini" and "settings.ini" stand for the files' paths
    };
    const Case cases[] = {
        {"a missing count", {{"Structure", "Reservoirs=-"}}, "", {"Reservoirs", "[Structure]", "base.ini"}},
        {"a count that is no number", {{"Structure", "Lifts=one"}}, "", {"Lifts", "[Structure]", "base.ini"}},
        {"a missing section", {{"Water", "Bins=1"}}, "", {"CorrespondingScale", "[Water_Bin1]", "base.ini"}},
        {"a missing scale of a bin", {{"Cement", "Bins=1"}, {"Cement_Bin1", "Silos=1"}}, "",
         {"CorrespondingScale", "[Cement_Bin1]", "base.ini"}},
        {"a missing old probe count", {{"Aggregate", "MoistureProbes=-"}}, "", {"HumidityProbes", "[Aggregate]", "base.ini"}},
        {"a signal that is no number", {{"BinaryOutput_Signals", "O_Mxr1on=on"}}, "",
         {"O_Mxr1on", "[BinaryOutput_Signals]", "base.ini"}},
        {"a signal continued on a second line", {{"BinaryOutput_Signals", "O_Mxr1on=1\r\n  2"}}, "",
         {"O_Mxr1on=\"1\\x0a2\" in section [BinaryOutput_Signals]", "base.ini"}},
        {"a fast-silo list with words",
         with(TWO_BINS, {{"Aggregate_Bin2", "FastSilo=1,two"}}), "", {"FastSilo", "1,two", "[Aggregate_Bin2]", "base.ini"}},
        {"a vibration list with an empty part",
         with(TWO_BINS, {{"Aggregate_Bin1", "VibrationSilo=1,,2"}}), "", {"VibrationSilo", "[Aggregate_Bin1]", "base.ini"}},
        {"a connected analog input without its offset", {{"AnalogInput_Signals", "Consistency=6"}},
         "[AnalogInput_Coefficients]\r\nCoefficient6=1.0\r\n", {"Offset6", "[AnalogInput_Offsets]", "settings.ini"}},
        {"a connected analog input without its coefficient", {{"AnalogInput_Signals", "Thermometer2=6"}},
         "[AnalogInput_Offsets]\r\nOffset6=1\r\n[AnalogInput_Coefficients]\r\nCoefficient6=much\r\n",
         {"Coefficient6", "[AnalogInput_Coefficients]", "settings.ini"}},
        {"an additional-water meter without its counter",
         {{"BinaryOutput_Signals", "O_WTRadditional=1"}, {"BinaryInput_Signals", "I_WTRadditional=13"}}, "",
         {"Counter5", "[Counter_Coefficients]", "settings.ini"}},
        {"no [General]", {}, "", {"[General]", "base.ini"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempPlant plant;
        std::string base = small_base(c.entries);
        if (c.entries.empty()) base = base.substr(base.find("[Structure]"));
        Files f = write_plant(plant, base, c.settings);
        try {
            convert(f);
            ADD_FAILURE() << "no failure";
        } catch (const plantlib::IniError& e) {
            for (std::string fragment : c.fragments) {
                if (fragment == "base.ini") fragment = f.base;
                if (fragment == "settings.ini") fragment = f.settings;
                EXPECT_THAT(e.what(), HasSubstr(fragment));
            }
        }
    }
}

TEST(LegacyStructure, MissingFilesReadAsEmpty) {
    TempPlant plant;
    Files f = write_plant(plant, small_base({{"Structure", "Conveyers=1"}}));
    Record stru = plantlib::structure_from_base_ini_pre(f.base, plant.path("none.ini").string(), plant.path("none2.ini").string());
    EXPECT_EQ(stru.at("Conveyer1").at("length_sec"), nullptr);
    try {
        convert({plant.path("missing/base.ini").string(), f.parameters, f.settings});
        ADD_FAILURE() << "no failure";
    } catch (const plantlib::MissingSectionError& e) {
        EXPECT_THAT(e.what(), HasSubstr(plant.path("missing/base.ini").string()));
    }
}

TEST(PlantctlConvert, WritesAStructureThatReadsBackAndLogsItsSteps) {
    TempPlant plant;
    namespace ts = testing_support;
    ts::RunResult hjson = ts::run_program(PLANTCTL_BINARY, {"convert", KELDA + "base.ini", KELDA + "parameters.ini", KELDA + "settings.ini"});
    ASSERT_EQ(hjson.status, 0) << hjson.err;
    EXPECT_THAT(ts::log_messages(hjson.err), testing::Contains("DEBUG: creating 1 mixers"));
    ts::RunResult json = ts::run_program(PLANTCTL_BINARY, {"convert", KELDA + "base.ini", KELDA + "parameters.ini", KELDA + "settings.ini", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    auto fn = plant.write("structure.hjson", hjson.out);
    Record converted = plantlib::structure_from_base_ini_pre(KELDA + "base.ini", KELDA + "parameters.ini", KELDA + "settings.ini");
    EXPECT_EQ(plantlib::structure_from_structure_hjson_pre(fn), converted);
    EXPECT_EQ(json.out, testing_support::host_lines(plantlib::json_text(converted, plantlib::JsonForm::plain) + "\n"));

    ts::RunResult no_params = ts::run_program(PLANTCTL_BINARY, {"convert", KELDA + "base.ini", plant.path("parameters.ini").string(), KELDA + "settings.ini", "--json"});
    EXPECT_EQ(no_params.status, 0) << no_params.err;
    EXPECT_THAT(ts::log_messages(no_params.err),
                testing::Contains("WARNING: parameters file " + plant.path("parameters.ini").string() +
                                  " not found, no legacy parameters taken over"));
    EXPECT_FALSE(plantlib::parse_json(no_params.out).at("Mixer1").contains("volume"));

    auto bad = plant.write("base.ini", small_base({{"Structure", "Mixers=many"}}));
    ts::RunResult failed = ts::run_program(PLANTCTL_BINARY, {"convert", bad.string(), KELDA + "parameters.ini", KELDA + "settings.ini"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_THAT(failed.err, HasSubstr("plantctl: not a whole number: Mixers=\"many\" in section [Structure] of " + bad.string()));
    EXPECT_EQ(ts::run_program(PLANTCTL_BINARY, {"convert", bad.string()}).status, 2);

    // A missing file reads as empty, but a pipe would wait for a writer and a device such as
    // /dev/zero would be read until memory runs out.
    std::string pipe = plant.path("pipe.ini").string();
    if (!ts::make_fifo(pipe)) GTEST_SKIP() << "the pipe case: Windows has no named pipes among its files";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", pipe, KELDA + "parameters.ini", KELDA + "settings.ini"},
          std::vector<std::string>{"convert", KELDA + "base.ini", pipe, KELDA + "settings.ini"},
          std::vector<std::string>{"convert", KELDA + "base.ini", KELDA + "parameters.ini", pipe}}) {
        ts::RunResult special = ts::run_program(PLANTCTL_BINARY, args);
        EXPECT_EQ(special.status, 1);
        EXPECT_EQ(special.out, "");
        EXPECT_THAT(special.err, HasSubstr("plantctl: " + pipe + " is not a regular file"));
    }
}

TEST(PlantctlSignals, PrintsBothMaps) {
    namespace ts = testing_support;
    ts::RunResult r = ts::run_program(PLANTCTL_BINARY, {"signals", KELDA + "base.ini"});
    ASSERT_EQ(r.status, 0) << r.err;
    Record out = plantlib::parse_json(r.out);
    EXPECT_THAT(keys_of(out), ElementsAre("base_to_ior", "ior_to_base"));
    EXPECT_EQ(out.at("base_to_ior").at("I_OtherMalfunction"), "VARUV_DI_002");
    EXPECT_EQ(out.at("base_to_ior").at("Aggregate_Scale2_val"), "VARUV_AI_01_VAL");
    EXPECT_EQ(out.at("ior_to_base").at("VARUV_AO_00"), "Water_Valve");
    EXPECT_FALSE(out.at("base_to_ior").contains("I_FreePath"));
    TempPlant plant;
    EXPECT_EQ(ts::run_program(PLANTCTL_BINARY, {"signals", plant.path("none.ini").string()}).status, 1);
}

}  // namespace
