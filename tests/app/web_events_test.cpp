// Which journal records the pages of a plant hear of: those of its own parameter file, and
// those written before records named their file.
#include "app/web_events.h"

#include "plantlib/plant/change_journal.h"
#include "temp_plant.h"

#include <gtest/gtest.h>

using plantlib::Record;

TEST(WebEvents, APlantHearsOfItsOwnFilesRecordsAndOfThoseThatNameNone) {
    testing_support::TempPlant dir;
    const auto own = dir.write("a/set/parameters.hjson", "{}");
    dir.write("b/set/parameters.hjson", "{}");
    const std::pair<std::string, bool> cases[] = {
        {"", true},  // written before records named their file
        {plantlib::journal_file_name(own), true},
        {plantlib::journal_file_name(dir.path("b/set/parameters.hjson")), false},
        {plantlib::journal_file_name(dir.path("a/set/parameters.ini")), false},
    };
    for (const auto& [file, heard] : cases) {
        SCOPED_TRACE(file);
        Record r = plantlib::change_record(1, "import", "pc", "WaterSilo1", "temperature", 12.0, 20.0, file);
        EXPECT_EQ(tevo::is_record_of(r, own), heard);
    }
}
