// Which journal records the pages of a plant hear of: those of its own parameter file, and
// those written before records named their file.
#include "app/web_events.h"

#include "temp_plant.h"

#include <gtest/gtest.h>

using plantlib::Record;

TEST(WebEvents, APlantHearsOfItsOwnFilesRecordsAndOfThoseThatNameNone) {
    testing_support::TempPlant dir;
    const auto own = dir.write("a/set/parameters.hjson", "{}");
    dir.write("b/set/parameters.hjson", "{}");
    const std::string root = dir.root().string();
    const std::pair<Record, bool> cases[] = {
        {Record{{"node", "WaterSilo1"}}, true},
        {Record{{"file", nullptr}}, true},
        {Record{{"file", own.string()}}, true},
        {Record{{"file", root + "/a/work/../set/parameters.hjson"}}, true},
        {Record{{"file", root + "/b/set/parameters.hjson"}}, false},
        {Record{{"file", root + "/a/set/parameters.ini"}}, false},
        {Record{{"file", 7}}, false},
    };
    for (const auto& [record, heard] : cases) {
        SCOPED_TRACE(record.dump());
        EXPECT_EQ(tevo::is_record_of(record, own), heard);
    }
}
