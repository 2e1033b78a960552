// The limits file as the plant software reads it, and plantctl limits, run as a technician runs
// it on a file as the plant holds it.
#include "plantlib/plant/limits_file.h"

#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using plantlib::Record;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::RunResult;
using testing_support::TempPlant;

namespace {

// Line numbers count from 1; the bad entries are spread over sections and the defaults.
const char* const TYPO_CFG =
    "; Meze\r\n"
    "[Main]\r\n"
    "Aggregate=1\r\n"
    "Mixer=oops\r\n"
    "[Aggregate_Silo]\r\n"
    "Humidity_Theoretical=0.0;15,0\r\n"
    "HumidityProbe_Number=0;8\r\n"
    "[Mixer]\r\n"
    "Volume=0.5\r\n"
    "Horn_Duration=0;60;_\r\n"
    "Idle_Duration=zero;600\r\n";

struct FaultCase {
    const char* value;
    const char* reason;  // empty: the entry reads
};
const FaultCase FAULT_CASES[] = {
    {"0;100", ""},
    {"-5;5.5;_", ""},
    {" 1 ; 9 ", ""},
    {"0;1;_;more", ""},
    {"5", "fewer than two fields"},
    {"", "fewer than two fields"},
    {"0.0;15,0", "the upper bound \"15,0\" is no real number"},
    {"1,5;3", "the lower bound \"1,5\" is no whole number"},
    {"0;1e3", "the upper bound \"1e3\" is no whole number"},
    {"0;2.5e3", ""},
    {"low;high", "the lower bound \"low\" is no whole number"},
    {"0.0;nan", "the upper bound \"nan\" is no real number"},
    {"0.0;inf", "the upper bound \"inf\" is no real number"},
    {";5", "the lower bound \"\" is no whole number"},
};

TEST(LimitsFile, AnEntryThatCannotBeReadIsMarkedAndListed) {
    for (const FaultCase& c : FAULT_CASES) {
        SCOPED_TRACE(c.value);
        TempPlant plant;
        std::string fn = plant.write("tevo.cfg", std::string("[Water_Silo]\r\nTemperature=") + c.value + "\r\n").string();
        plantlib::LimitsFile file = plantlib::read_limits_file(fn);
        EXPECT_EQ(file.order_by_sec.at("Water_Silo"), Record({"Temperature"}));
        const Record& lim = file.limits_by_sec.at("Water_Silo").at("Temperature");
        if (std::string(c.reason).empty()) {
            EXPECT_TRUE(file.malformed.empty());
            EXPECT_FALSE(lim.contains("_error"));
            continue;
        }
        ASSERT_EQ(file.malformed.size(), 1u);
        const plantlib::MalformedLimit& m = file.malformed[0];
        EXPECT_EQ(m.section, "Water_Silo");
        EXPECT_EQ(m.key, "Temperature");
        EXPECT_EQ(m.value, c.value);
        EXPECT_EQ(m.line, 2u);
        EXPECT_EQ(m.reason, c.reason);
        EXPECT_EQ(lim.at("_error"), "limits of Water_Silo Temperature in " + fn + " cannot be read");
        EXPECT_EQ(lim.at("nullable"), false);
    }
}

TEST(LimitsFile, ReadsTheTableInFileOrderAndShowsWhatABadEntrySays) {
    TempPlant plant;
    std::string fn = plant.write("tevo.cfg", TYPO_CFG).string();
    plantlib::LimitsFile file = plantlib::read_limits_file(fn);
    EXPECT_FALSE(file.limits_by_sec.contains("Main"));  // the switches are no limits
    EXPECT_EQ(file.order_by_sec.at("Mixer"), Record({"Volume", "Horn_Duration", "Idle_Duration"}));
    const Record& mixer = file.limits_by_sec.at("Mixer");
    EXPECT_EQ(mixer.at("Volume").at("_lim_str"), "(0.5)");
    EXPECT_EQ(mixer.at("Horn_Duration"),
              Record({{"min", "0"}, {"max", "60"}, {"nullable", true}, {"title", "Horn_Duration"},
                      {"_lim_str", "(0 - 60, _)"}}));
    EXPECT_EQ(file.limits_by_sec.at("Aggregate_Silo").at("Humidity_Theoretical").at("_lim_str"), "(0.0 - 15,0)");
    std::vector<std::string> listed;
    for (const plantlib::MalformedLimit& m : file.malformed)
        listed.push_back(std::to_string(m.line) + " [" + m.section + "] " + m.key);
    EXPECT_EQ(listed, (std::vector<std::string>{"6 [Aggregate_Silo] Humidity_Theoretical", "9 [Mixer] Volume",
                                                "11 [Mixer] Idle_Duration"}));
}

TEST(LimitsFile, NoFileGivesAnEmptyTable) {
    TempPlant plant;
    for (const std::optional<std::string>& fn :
         {std::optional<std::string>(), std::optional<std::string>(plant.path("missing.cfg").string())}) {
        plantlib::LimitsFile file = plantlib::read_limits_file(fn);
        EXPECT_EQ(file.limits_by_sec, Record::object());
        EXPECT_EQ(file.order_by_sec, Record::object());
        EXPECT_TRUE(file.malformed.empty());
    }
}

RunResult plantctl(const std::vector<std::string>& args) {
    return testing_support::run_program(PLANTCTL_BINARY, args);
}

TEST(PlantctlLimits, ListsEveryBadEntryWithItsLineAndFails) {
    TempPlant plant;
    std::string fn = plant.write("tevo.cfg", TYPO_CFG).string();
    RunResult r = plantctl({"limits", fn});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, testing_support::host_lines(
                         fn + ", line 6: [Aggregate_Silo] Humidity_Theoretical=0.0;15,0: the upper bound \"15,0\" is no "
                              "real number\n" +
                         fn + ", line 9: [Mixer] Volume=0.5: fewer than two fields\n" +
                         fn + ", line 11: [Mixer] Idle_Duration=zero;600: the lower bound \"zero\" is no whole number\n"));
    EXPECT_EQ(r.err, testing_support::host_lines("plantctl: 3 malformed limits entries in " + fn + "\n"));
}

TEST(PlantctlLimits, IsSilentOnTheDemoPlantsFile) {
    RunResult r = plantctl({"limits", std::string(TEVO_SOURCE_DIR) + "/examples/kelda/tevo/data/tevo.cfg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(PlantctlLimits, AFileItCannotCheckIsAFailureNamingIt) {
    TempPlant plant;
    const std::pair<std::string, std::string> cases[] = {
        {plant.path("missing.cfg").string(), "cannot open"},
        {plant.write("broken.cfg", "[Mixer]\r\nVolume=1;2\r\nVolume=2;3\r\n").string(), "duplicate key Volume"},
    };
    for (const auto& [fn, in_message] : cases) {
        SCOPED_TRACE(fn);
        RunResult r = plantctl({"limits", fn});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("plantctl: "));
        EXPECT_THAT(r.err, HasSubstr(fn));
        EXPECT_THAT(r.err, HasSubstr(in_message));
    }
    // Without a file name, the one tevo would use from the working folder: none here.
    if (testing_support::can_use_private_kelda()) {
        testing_support::TempPlant nowhere;
        testing_support::RunOptions in_nowhere;
        in_nowhere.cwd = nowhere.path("");
        testing_support::RunResult none = testing_support::run_with_private_kelda(PLANTCTL_BINARY, {"limits"}, in_nowhere);
        EXPECT_EQ(none.status, 1);
        EXPECT_THAT(none.err, testing::EndsWith("; give its path with --config\n"));
    }
}

}  // namespace
