#include "plantlib/plant/node_sections.h"

#include "plantlib/plant/captions.h"

#include "temp_plant.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace plantlib;
using testing_support::TempPlant;

namespace {

using Opt = std::optional<std::string>;

const plantlib::SiloToBin SILO_TO_BIN = {{{"Aggregate", 3}, 2}, {{"Water", 1}, 1}};

void without_captions() {
    TempPlant plant;
    plantlib::captions::init(plant.path("none.ini"));
}

TEST(NodeSections, SectionAndTitleFollowFromTheKey) {
    without_captions();
    struct Case {
        const char* k;
        Opt section;
        Opt title;  // nullopt: no title, the rule fails
    };
    const Case cases[] = {
        {"AggregateSilo3", "Aggregate_Silo", "Aggregate Silo 3 (Bin 2)"},
        {"CementBin2", "Cement_Bin", "Cement Bin 2"},
        {"WaterScale1", "Water_Scale", "Water Scale 1"},
        {"Mixer2", "Mixer", "Mixer"},
        {"Mixer1", "Mixer", "Mixer"},
        {"Lift1", "Lift", "Lift"},
        {"Miscellaneous", "Miscellaneous", "Miscellaneous"},
        {"Conveyer1", "Conveyer", "Conveyer 1"},
        {"Conveyer", "Conveyer", "Conveyer"},
        {"WaterAdditionalSilo", "Water_Silo", {}},
        {"AggregateReservoir1", {}, {}},
        {"TruckChangeHorn", {}, {}},
        {"AggregateSilo4", "Aggregate_Silo", "Aggregate Silo 4"},  // no bin known for it
        {"CementSilo3", "Cement_Silo", "Cement Silo 3"},           // the map is by material
        {"WaterSilo1", "Water_Silo", "Water Silo 1 (Bin 1)"},
        {"AdmixtureBin", "Admixture_Bin", "Admixture Bin"},
        {"aggregateSilo1", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        EXPECT_EQ(_k_to_sec(c.k), c.section);
        if (c.title) {
            EXPECT_EQ(_get_title_and_sec(c.k, SILO_TO_BIN), std::make_pair(*c.title, *c.section));
        } else {
            EXPECT_THROW(_get_title_and_sec(c.k, SILO_TO_BIN), std::invalid_argument);
        }
    }
}

TEST(NodeSections, TitlesUseTheCaptions) {
    plantlib::captions::init(std::string(TEVO_SOURCE_DIR) + "/tests/data/ini/tevo_cs.ini");
    EXPECT_EQ(_get_title_and_sec("AggregateSilo3", SILO_TO_BIN).first, "Kamenivo Zásobník 3 (Váha 2)");
    EXPECT_EQ(_get_title_and_sec("Mixer1", SILO_TO_BIN).first, "Míchačka");
    EXPECT_EQ(_get_title_and_sec("Lift1", SILO_TO_BIN).first, "Skip");
    EXPECT_EQ(_get_title_and_sec("Conveyer2", SILO_TO_BIN).first, "Conveyer 2");
    EXPECT_EQ(_get_title_and_sec("CementScale1", SILO_TO_BIN), std::make_pair(std::string("Cement Váha 1"),
                                                                             std::string("Cement_Scale")));
    without_captions();
}

}  // namespace
