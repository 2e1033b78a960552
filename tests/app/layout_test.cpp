// The records behind the desktop windows, built from the demo plant's own files (Czech captions in
// Windows-1250) and from small plants that show one rule each.
#include "app/layout.h"

#include "app/glo.h"
#include "app/limits.h"
#include "plantlib/plant/captions.h"
#include "plantlib/plant/inventory.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/plant/placements.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using plantlib::Record;
using testing::ElementsAre;
using testing_support::TempPlant;

namespace fs = std::filesystem;

namespace {

const fs::path DEMO = fs::path(TEVO_SOURCE_DIR) / "examples/kelda";

std::string _demo(const char* rel) { return (DEMO / rel).string(); }

// A layout as lines "title: k=title k=title | k=title ...", one per group, rows split by "|".
std::vector<std::string> _layout_lines(const Record& groups) {
    std::vector<std::string> lines;
    for (const Record& g : groups) {
        std::string line = g.at("title").get<std::string>() + ":";
        bool first_row = true;
        for (const Record& row : g.at("_rows")) {
            if (!first_row) line += " |";
            first_row = false;
            for (const Record& b : row)
                line += " " + b.at("k").get<std::string>() + "=" + b.at("title").get<std::string>();
        }
        lines.push_back(line);
    }
    return lines;
}

class DemoLayout : public testing::Test {
protected:
    static void SetUpTestSuite() {
        plantlib::captions::init(_demo("lingual/data/tevo.ini"));
        limits_ = new tevo::LimitsTable(tevo::_load_all_limits_and_orders(_demo("tevo/data/tevo.cfg")));
        node_counts_ = new Record(plantlib::get_node_counts_legacy(_demo("set/base.ini")));
        silo_to_bin_ = new plantlib::SiloToBin(plantlib::load_silo_to_bin_mapping(_demo("set/base.ini")));
        params_ = new Record(plantlib::parameters_from_ini_f(_demo("set/parameters.ini"), *silo_to_bin_));
        placements_ = new Record(plantlib::placements_from_ini_f(_demo("comm/placemnt.ini"), *silo_to_bin_));
    }
    static void TearDownTestSuite() {
        plantlib::captions::init(DEMO / "no-captions.ini");
        delete limits_;
        delete node_counts_;
        delete silo_to_bin_;
        delete params_;
        delete placements_;
    }
    static Record dialog(const std::string& k) {
        return tevo::_get_dialog_data(k, params_->value(k, Record::object()), *silo_to_bin_, limits_->limits_by_sec,
                                      limits_->order_by_sec);
    }

    static inline tevo::LimitsTable* limits_;
    static inline Record* node_counts_;
    static inline plantlib::SiloToBin* silo_to_bin_;
    static inline Record* params_;
    static inline Record* placements_;
};

TEST_F(DemoLayout, GroupsShowEveryNodeOfThePlant) {
    Record groups = tevo::_get_groups(_demo("tevo/data/tevo.cfg"), *node_counts_);
    EXPECT_THAT(
        _layout_lines(groups),
        ElementsAre(
            "Kamenivo: AggregateSilo1=Silo 1 AggregateSilo2=Silo 2 AggregateSilo3=Silo 3 AggregateSilo4=Silo 4 |"
            " AggregateBin1=Násypka 1 AggregateBin2=Násypka 2 | AggregateScale1=Váha 1 AggregateScale2=Váha 2",
            "Cement: CementSilo1=Silo 1 CementSilo2=Silo 2 | CementBin1=Násypka 1 | CementScale1=Váha 1",
            "Přísady: AdmixtureSilo1=Silo 1 AdmixtureSilo2=Silo 2 | AdmixtureBin1=Násypka 1 AdmixtureBin2=Násypka 2 |"
            " AdmixtureScale1=Váha 1 AdmixtureScale2=Váha 2",
            "Voda: WaterSilo1=Silo 1 WaterSilo2=Silo 2 | WaterBin1=Násypka 1 | WaterScale1=Váha 1",
            "Ostatní: Mixer1=Míchačka Lift1=Skip Miscellaneous=Ostatní"));
    EXPECT_EQ(groups.at(0).begin().key(), "title");  // the record's own field names, as the routes send them
}

TEST_F(DemoLayout, QuickRowsCarryMaterialsAndValues) {
    Record quick = tevo::_get_groups_quick(*node_counts_, *placements_, *params_);
    std::vector<std::string> lines;
    for (const Record& g : quick)
        for (const Record& r : g.at("rows"))
            lines.push_back(g.at("title").get<std::string>() + " " + r.at("k").get<std::string>() + " " +
                            r.at("kk").get<std::string>() + " " + std::to_string(r.at("silo_num").get<int>()) + " " +
                            r.at("material_name").get<std::string>() + " = " + r.at("v").get<std::string>() + " " +
                            r.at("unit").get<std::string>());
    EXPECT_THAT(lines, ElementsAre("Vlhkosti AggregateSilo1 Humidity_Theoretical 1 Písek 0/4 = 4.5 %",
                                   "Vlhkosti AggregateSilo2 Humidity_Theoretical 2 Písek 0/2 = 6.2 %",
                                   "Vlhkosti AggregateSilo3 Humidity_Theoretical 3 Štěrk 4/8 = 2.8 %",
                                   "Vlhkosti AggregateSilo4 Humidity_Theoretical 4 Štěrk 8/16 = 1.9 %",
                                   "Teploty WaterSilo1 Temperature 1 Voda ze studny = 12.5 °C",
                                   "Teploty WaterSilo2 Temperature 2 Recyklovaná voda = 18.0 °C",
                                   "Hustoty WaterSilo1 Density_Current 1 Voda ze studny = 1.0 kg/l",
                                   "Hustoty WaterSilo2 Density_Current 2 Recyklovaná voda = 1.04 kg/l"));
    EXPECT_EQ(quick.at(0).at("rows").at(0).dump(),
              R"x({"k":"AggregateSilo1","kk":"Humidity_Theoretical","silo_num":1,"material_name":"Písek 0/4",)x"
              R"x("v":"4.5","unit":"%"})x");
}

TEST_F(DemoLayout, DialogRowsFollowTheLimitsFile) {
    Record silo = dialog("AggregateSilo3");
    EXPECT_EQ(silo.at("title"), "Kamenivo Silo 3 (Násypka 2)");
    ASSERT_EQ(silo.at("rows").size(), 7u);
    EXPECT_EQ(silo.at("rows").at(0).dump(),
              R"x({"kk":"Humidity_Theoretical","v":"2.8","title":"Vlhkost [%]","_lim_str":"(0.0 - 15.0)"})x");
    EXPECT_EQ(silo.at("rows").at(3),
              Record({{"kk", "TimeDistanceToConveyerEnd"}, {"v", ""}, {"title", "Doba dopravy na konec pásu [s]"},
                      {"_lim_str", "(0.0 - 60.0, _)"}}));
    Record mixer = dialog("Mixer1");
    EXPECT_EQ(mixer.at("title"), "Míchačka");
    ASSERT_EQ(mixer.at("rows").size(), 20u);
    EXPECT_EQ(mixer.at("rows").at(0),
              Record({{"kk", "Volume"}, {"v", "1.5"}, {"title", "Objem [m3]"}, {"_lim_str", "(0.5 - 6)"}}));
    EXPECT_EQ(mixer.at("rows").at(5).at("v"), "");  // Semaphore_Duration is empty on this plant
    EXPECT_EQ(dialog("WaterScale1").at("title"), "Voda Váha 1");
    EXPECT_EQ(dialog("Lift1").at("title"), "Skip");
}

// Small plants, one rule each; captions give every word back.
class Layout : public testing::Test {
protected:
    void SetUp() override { plantlib::captions::init(plant_.path("no-captions.ini")); }
    std::string cfg(const std::string& text) { return plant_.write("tevo.cfg", text).string(); }
    TempPlant plant_;
};

TEST_F(Layout, GroupsFollowTheSwitchesAndTheCounts) {
    Record counts = {{"silos", {{"Aggregate", 3}, {"Cement", 2}}},
                     {"bins", {{"Aggregate", 1}}},
                     {"scales", Record::object()},
                     {"mixers", 2}};
    struct Case {
        const char* name;
        std::optional<std::string> cfg_text;
        std::vector<std::string> lines;
    } cases[] = {
        {"aggregate only",
         "[Main]\nAggregate=1\n",
         {"Aggregate: AggregateSilo1=Silo 1 AggregateSilo2=Silo 2 AggregateSilo3=Silo 3 | AggregateBin1=Bin 1 |",
          "Miscellaneous:"}},
        {"a switch is on whatever its value",
         "[Main]\nCement=0\nMixer=\nLift=1\nMiscellaneous=no\n",
         {"Cement: CementSilo1=Silo 1 CementSilo2=Silo 2 | |",
          "Miscellaneous: Mixer1=Mixer Mixer2=Mixer Miscellaneous=Miscellaneous"}},
        {"no Main section", "[Mixer]\nVolume=0.5;6\n", {"Miscellaneous:"}},
        {"no limits file", std::nullopt, {"Miscellaneous:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> fn = c.cfg_text ? std::optional<std::string>(cfg(*c.cfg_text)) : std::nullopt;
        Record groups = tevo::_get_groups(fn, counts);
        EXPECT_EQ(_layout_lines(groups), c.lines);
        EXPECT_EQ(groups.back().at("_rows").size(), 1u);
    }
    Record all_off = tevo::_get_groups(cfg("[Main]\nWater=1\nConveyer=1\n"), Record::object());
    EXPECT_EQ(all_off.dump(), R"x([{"title":"Water","_rows":[[],[],[]]},{"title":"Miscellaneous","_rows":[[]]}])x");
}

TEST_F(Layout, QuickRowsWithoutPlacementsOrValues) {
    Record counts = {{"silos", {{"Aggregate", 3}, {"Water", 1}}}};
    Record placements = {{"AggregateSilo2", {{"type", "Aggregate"}, {"name", nullptr}}},
                         {"AggregateSilo3", {{"type", "Aggregate"}, {"name", "Sand"}}}};
    Record params = {{"AggregateSilo1", {{"Humidity_Theoretical", 5}}},
                     {"AggregateSilo2", {{"Humidity_Theoretical", 5.0}}},
                     {"AggregateSilo3", {{"Temperature", 3}}},
                     {"WaterSilo1", {{"Temperature", nullptr}, {"Density_Current", 1.02}}}};
    Record quick = tevo::_get_groups_quick(counts, placements, params);
    ASSERT_EQ(quick.size(), 3u);
    const Record& moist = quick.at(0).at("rows");
    EXPECT_EQ(moist.at(0).at("material_name"), "---");
    EXPECT_EQ(moist.at(1).at("material_name"), nullptr);
    EXPECT_EQ(moist.at(2).at("material_name"), "Sand");
    EXPECT_EQ(moist.at(0).at("v"), "5");
    EXPECT_EQ(moist.at(1).at("v"), "5.0");
    EXPECT_EQ(moist.at(2).at("v"), "");
    EXPECT_EQ(quick.at(1).at("rows").at(0).at("v"), "");
    EXPECT_EQ(quick.at(2).at("rows").at(0).at("v"), "1.02");
    Record none = tevo::_get_groups_quick(Record::object(), Record::object(), Record::object());
    EXPECT_EQ(none.dump(), R"x([{"title":"Vlhkosti","rows":[]},{"title":"Teploty","rows":[]},)x"
                           R"x({"title":"Hustoty","rows":[]}])x");
}

TEST_F(Layout, DialogWithoutValuesOrLimits) {
    tevo::LimitsTable limits =
        tevo::_load_all_limits_and_orders(cfg("[Cement_Scale]\nRange=0;2000\nTolerance=0.0;10.0\n"));
    plantlib::SiloToBin map = {{{"Aggregate", 3}, 2}};
    auto data = [&](const std::string& k, const Record& values) {
        return tevo::_get_dialog_data(k, values, map, limits.limits_by_sec, limits.order_by_sec);
    };
    Record scale = data("CementScale1", {{"Tolerance", 2.0}, {"Unlisted", 1}});
    EXPECT_EQ(scale.dump(), R"x({"title":"Cement Scale 1","rows":[)x"
                            R"x({"kk":"Range","v":"","title":"Range","_lim_str":"(0 - 2000)"},)x"
                            R"x({"kk":"Tolerance","v":"2.0","title":"Tolerance","_lim_str":"(0.0 - 10.0)"}]})x");
    EXPECT_EQ(data("AggregateSilo3", Record::object()).dump(), R"x({"title":"Aggregate Silo 3 (Bin 2)","rows":[]})x");
    EXPECT_THROW(data("TruckChangeHorn", Record::object()), std::invalid_argument);
}

TEST_F(Layout, TheWindowsFormsReadTheSharedState) {
    Record counts = {{"silos", {{"Aggregate", 1}}}};
    tevo::glo.params.replace(std::shared_ptr<const Record>());
    EXPECT_THROW(tevo::_get_groups_quick(counts, Record::object()), std::logic_error);
    tevo::glo.params.replace(Record{{"AggregateSilo1", {{"Humidity_Theoretical", 4.5}}}});
    EXPECT_EQ(tevo::_get_groups_quick(counts, Record::object()).at(0).at("rows").at(0).at("v"), "4.5");

    tevo::LimitsTable limits = tevo::_load_all_limits_and_orders(cfg("[Aggregate_Silo]\nHumidity_Theoretical=0.0;15.0\n"));
    tevo::glo.limits_by_sec = limits.limits_by_sec;
    tevo::glo.order_by_sec = limits.order_by_sec;
    Record dialog = tevo::_get_dialog_data("AggregateSilo1", {{"Humidity_Theoretical", 4.5}}, {{{"Aggregate", 1}, 1}});
    EXPECT_EQ(dialog.at("rows").at(0).at("_lim_str"), "(0.0 - 15.0)");
    EXPECT_EQ(tevo::validate_params({{"AggregateSilo1", {{"Humidity_Theoretical", "16"}}}}).invalid,
              Record({{"AggregateSilo1", {{"Humidity_Theoretical", 16.0}}}}));
}

}  // namespace
