#include "plantlib/plant/signals.h"

#include "log_capture.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using plantlib::NorvConfigParser;
using plantlib::Record;
using plantlib::Signal;
using testing::HasSubstr;

namespace {

Record J(const char* text) { return Record::parse(text); }

NorvConfigParser ini(const std::string& text, const std::string& source = "base.ini") {
    return NorvConfigParser::from_bytes(text, source);
}

TEST(Signals, ValuesBecomeNamesOrNotConnected) {
    NorvConfigParser base = ini(
        "[S]\nseven=7\ninverted=-12\nminus_zero=-0\nzero=0\nx=x\nunwired=255\nempty=\nbig=1000\nblanks= 5 \n"
        "analog_big=123\n");
    struct Case {
        const char* key;
        Signal di, ai;
    };
    const Case cases[] = {
        {"seven", "VARUV_DI_007", "VARUV_AI_07"},
        {"inverted", "!VARUV_DI_012", "VARUV_AI_12"},
        {"minus_zero", "!VARUV_DI_000", "VARUV_AI_00"},
        {"zero", "VARUV_DI_000", "VARUV_AI_00"},
        {"x", std::nullopt, std::nullopt},
        {"unwired", std::nullopt, std::nullopt},
        {"empty", std::nullopt, std::nullopt},
        {"missing", std::nullopt, std::nullopt},
        {"big", "VARUV_DI_1000", "VARUV_AI_1000"},
        {"blanks", "VARUV_DI_005", "VARUV_AI_05"},
        {"analog_big", "VARUV_DI_123", "VARUV_AI_123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(plantlib::get_di_sig(base, "S", c.key), c.di);
        EXPECT_EQ(plantlib::get_ai_sig(base, "S", c.key), c.ai);
        Signal out = c.di;
        if (out) out->replace(out->find("DI"), 2, "DO");
        EXPECT_EQ(plantlib::get_do_sig(base, "S", c.key), out);
    }
    EXPECT_EQ(plantlib::get_di_sig(base, "NoSection", "seven"), std::nullopt);
}

TEST(Signals, AValueThatIsNoNumberFailsNamingFileSectionAndKey) {
    NorvConfigParser base = ini("[BinaryInput_Signals]\nI_PC=seven\nI_Half=1.5\n");
    for (const char* key : {"I_PC", "I_Half"}) {
        SCOPED_TRACE(key);
        try {
            plantlib::get_di_sig(base, "BinaryInput_Signals", key);
            ADD_FAILURE() << "no failure";
        } catch (const plantlib::NumberFormatError& e) {
            EXPECT_THAT(e.what(), HasSubstr(key));
            EXPECT_THAT(e.what(), HasSubstr("[BinaryInput_Signals]"));
            EXPECT_THAT(e.what(), HasSubstr("base.ini"));
        }
    }
}

TEST(Signals, ANegativeAnalogValueIsTakenByItsMagnitudeWithAWarning) {
    testing_support::LogCapture log;
    NorvConfigParser base = ini("[AnalogInput_Signals]\nConsistency=-6\n");
    EXPECT_EQ(plantlib::get_ai_sig(base, "AnalogInput_Signals", "Consistency"), "VARUV_AI_06");
    EXPECT_EQ(log.count("WARNING: analog input Consistency in section [AnalogInput_Signals] of base.ini is negative"),
              1u);
}

TEST(Signals, PositiveAndNegativeParts) {
    using Parts = std::pair<Signal, Signal>;
    EXPECT_EQ(plantlib::sig_to_pos_and_neg(std::nullopt), Parts(std::nullopt, std::nullopt));
    EXPECT_EQ(plantlib::sig_to_pos_and_neg("!VARUV_DI_005"), Parts(std::nullopt, "VARUV_DI_005"));
    EXPECT_EQ(plantlib::sig_to_pos_and_neg("VARUV_DI_005"), Parts("VARUV_DI_005", std::nullopt));
}

TEST(Signals, CalibrationAndCountersFromSettings) {
    NorvConfigParser settings = ini(
        "[AnalogInput_Offsets]\nOffset7=12\nOffset23=-4\n[AnalogInput_Coefficients]\nCoefficient7=0.25\n"
        "Coefficient23=2\n[Counter_Coefficients]\nCounter0=0.1\nCounter5=0.5\n",
        "settings.ini");
    EXPECT_EQ(plantlib::get_ai_offset_coeff(settings, "VARUV_AI_07"), (std::pair<long long, double>(12, 0.25)));
    // Only the last two digits count for a longer channel number.
    EXPECT_EQ(plantlib::get_ai_offset_coeff(settings, "VARUV_AI_123"), (std::pair<long long, double>(-4, 2.0)));
    EXPECT_EQ(plantlib::get_counter_coeff(settings, "!VARUV_DI_013"), 0.5);
    EXPECT_EQ(plantlib::get_counter_coeff(settings, "VARUV_DI_016"), 0.1);
    EXPECT_EQ(plantlib::get_counter_coeff(settings, "VARUV_DI_008"), 0.1);

    struct Case {
        std::string sig;
        const char* settings;
        const char* fragments[3];
    };
    const Case failures[] = {
        {"VARUV_AI_05", "[AnalogInput_Offsets]\nOffset7=1\n", {"Offset5", "[AnalogInput_Offsets]", "settings.ini"}},
        {"VARUV_AI_05", "", {"Offset5", "[AnalogInput_Offsets]", "settings.ini"}},
        {"VARUV_AI_05", "[AnalogInput_Offsets]\nOffset5=1\n",
         {"Coefficient5", "[AnalogInput_Coefficients]", "settings.ini"}},
        {"VARUV_AI_05", "[AnalogInput_Offsets]\nOffset5=1.5\n", {"Offset5", "[AnalogInput_Offsets]", "settings.ini"}},
        {"VARUV_DI_013", "[Counter_Coefficients]\nCounter5=fast\n", {"Counter5", "[Counter_Coefficients]", "settings.ini"}},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.settings);
        NorvConfigParser s = ini(c.settings, "settings.ini");
        try {
            if (c.sig.starts_with("VARUV_AI"))
                plantlib::get_ai_offset_coeff(s, c.sig);
            else
                plantlib::get_counter_coeff(s, c.sig);
            ADD_FAILURE() << "no failure";
        } catch (const plantlib::IniError& e) {
            for (const char* f : c.fragments) EXPECT_THAT(e.what(), HasSubstr(f));
        }
    }
}

TEST(Signals, TheLegacyMapHasItsRowsInOrder) {
    const plantlib::LegacyParamsMap& map = plantlib::legacy_params_map();
    std::vector<std::pair<std::string, std::size_t>> sizes;
    for (const auto& [type, rows] : map) sizes.emplace_back(type, rows.size());
    EXPECT_THAT(sizes, testing::ElementsAre(std::pair<std::string, std::size_t>("Mixer", 20), std::pair("Lift", 7),
                                            std::pair("LiftedMixer", 12), std::pair("Scale", 4),
                                            std::pair("Flowmeter", 3), std::pair("Silo", 14),
                                            std::pair("FlowSilo", 14), std::pair("Bin", 7), std::pair("SBMBin", 3)));
    const auto& mixer = map[0].second;
    EXPECT_EQ(mixer[1], (std::pair<std::string, std::string>("consistency_empty", "Consistency_Maximum")));
    EXPECT_EQ(mixer[2], (std::pair<std::string, std::string>("consistency_full", "Consistency_Minimum")));
    EXPECT_EQ(mixer[14], (std::pair<std::string, std::string>("_lubrication_interval_hours", "Lubricating_Interval")));
    EXPECT_EQ(mixer.back(), (std::pair<std::string, std::string>("maintenance_interval_hours", "Maintenance_Interval")));
    const auto& lifted = map[2].second;
    EXPECT_EQ(lifted[6].first, "start_impulse_duration");  // no horn_and_semaphore_delay
    EXPECT_EQ(lifted.back().first, "wait_in_waiting_duration");
    EXPECT_EQ(map[5].second, map[6].second);
    EXPECT_EQ(map[8].second[1], (std::pair<std::string, std::string>("filling_delay", "Filling_Delay")));
}

TEST(Signals, LegacyParametersUnderStructureNames) {
    testing_support::LogCapture log;
    Record records = J(R"({
        "Mixer1": {"_type": "Mixer"},
        "AggregateSilo1": {"_type": "Silo"},
        "AggregateSilo2": {"_type": "FlowSilo"},
        "AggregateSilo3": {"_type": "Silo"},
        "WaterFlowmeter1": {"_type": "Flowmeter", "_params_from_k": "WaterScale1", "_params_from_type": "Scale"},
        "WaterFlowmeter2": {"_type": "Flowmeter", "_params_from_k": ""},
        "Lift1": {"_type": "Lift"},
        "Thermometer1": {"_type": "Thermometer"},
        "CementBin1": {"_type": "Bin"}
    })");
    Record legacy = J(R"({
        "Mixer1": {"Lubricating_Interval": 8, "Maintenance_Interval": 500, "Volume": 0, "Vibration": null,
                   "Consistency_Minimum": 160, "Consistency_Maximum": 820},
        "AggregateSilo1": {"Thermometer_Number": 0, "HumidityProbe_Number": 2, "Humidity_Theoretical": 4.5},
        "AggregateSilo2": {"HumidityProbe_Number": 3.0, "Thermometer_Number": 1.5},
        "AggregateSilo3": {"Thermometer_Number": 0},
        "WaterScale1": {"Range": 600, "Tolerance": 1.5, "Quiet_Duration": 1.0},
        "WaterFlowmeter2": {"Range": 50, "Tolerance": 9},
        "Lift1": {"Lift_Maintenance_Interval": 20000, "Unknown": 3},
        "Thermometer1": {"Range": 1},
        "CementBin1": {"Volume": 3}
    })");
    EXPECT_EQ(plantlib::from_legacy_params(records, legacy), J(R"({
        "Mixer1": {"volume": 0, "consistency_empty": 820, "consistency_full": 160,
                   "maintenance_interval_hours": 500, "lubrication_interval": 28800},
        "AggregateSilo1": {"humidity_theoretical": 4.5, "moisture_probe": "MoistureProbe2"},
        "AggregateSilo2": {"moisture_probe": "MoistureProbe3"},
        "AggregateSilo3": {},
        "WaterFlowmeter1": {"range": 600, "steadying_duration": 1.0, "tolerance": 1.5},
        "WaterFlowmeter2": {"range": 50},
        "Lift1": {"maintenance_interval_strokes": 20000}
    })"));
    EXPECT_EQ(log.count("WARNING: AggregateSilo2: HumidityProbe_Number is 3.0, taken as 3"), 1u);
    EXPECT_EQ(log.count("WARNING: AggregateSilo2: Thermometer_Number 1.5 names no node, left out"), 1u);
    EXPECT_EQ(plantlib::from_legacy_params(records, Record::object()), Record::object());
}

TEST(Signals, LubricationIntervalOfZeroAndRealsInSeconds) {
    Record records = J(R"({"Mixer1": {"_type": "Mixer"}, "Mixer2": {"_type": "Mixer"}})");
    Record legacy = J(R"({"Mixer1": {"Lubricating_Interval": 0}, "Mixer2": {"Lubricating_Interval": 1.5}})");
    EXPECT_EQ(plantlib::from_legacy_params(records, legacy),
              J(R"({"Mixer1": {}, "Mixer2": {"lubrication_interval": 5400.0}})"));
}

TEST(Signals, SignalMapsBothWays) {
    testing_support::TempPlant plant;
    auto fn = plant.write("base.ini",
                          "[DEFAULT]\nShared=40\n"
                          "[BinaryInput_Signals]\nI_PC=0\nI_Off=x\nI_Inv=-5\nI_Same=5\n"
                          "[BinaryOutput_Signals]\nO_Horn=10\nO_None=255\nO_Empty=\n"
                          "[AnalogInput_Signals]\nAggregate_Scale1=3\n"
                          "[AnalogOutput_Signals]\nWater_Valve=-1\n");
    plantlib::SignalMaps maps = plantlib::build_signal_maps(fn);
    EXPECT_EQ(maps.base_to_ior, J(R"({"I_PC": "VARUV_DI_000", "I_Inv": "VARUV_DI_005", "I_Same": "VARUV_DI_005",
        "Shared": "VARUV_AO_40", "O_Horn": "VARUV_DO_010", "Aggregate_Scale1_val": "VARUV_AI_03_VAL",
        "Aggregate_Scale1": "VARUV_AI_03", "Shared_val": "VARUV_AI_40_VAL", "Water_Valve": "VARUV_AO_01"})"));
    // Shared is a defaults entry of every section: the last section's name for it is kept.
    EXPECT_EQ(maps.ior_to_base, J(R"({"VARUV_DI_000": "I_PC", "VARUV_DI_005": "I_Same", "VARUV_DI_040": "Shared",
        "VARUV_DO_010": "O_Horn", "VARUV_DO_040": "Shared", "VARUV_AI_03_VAL": "Aggregate_Scale1_val",
        "VARUV_AI_03": "Aggregate_Scale1", "VARUV_AI_40_VAL": "Shared_val", "VARUV_AI_40": "Shared",
        "VARUV_AO_01": "Water_Valve", "VARUV_AO_40": "Shared"})"));

    auto bad = plant.write("bad.ini", "[AnalogOutput_Signals]\nWater_Valve=one\n");
    EXPECT_THROW(plantlib::build_signal_maps(bad), plantlib::NumberFormatError);
    EXPECT_EQ(plantlib::build_signal_maps(plant.path("missing.ini")).base_to_ior, Record::object());
}

}  // namespace
