// Following the change journal as other programs append to it: from its end, whole lines only,
// and from the start of a journal that was replaced or cut.
#include "plantlib/plant/journal_tail.h"

#include "plantlib/plant/change_journal.h"
#include "temp_plant.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using plantlib::Record;
using testing_support::TempPlant;

namespace {

std::string line(double t, const char* node, double new_v) {
    return plantlib::jsons_line(plantlib::change_record(t, "import", "pc", node, "temperature", 1.0, new_v)) + "\n";
}

void append(const std::filesystem::path& fn, const std::string& bytes) {
    std::ofstream(fn, std::ios::binary | std::ios::app) << bytes;
}

std::vector<std::string> nodes(const std::vector<Record>& records) {
    std::vector<std::string> out;
    for (const Record& r : records) out.push_back(r.at("node").get<std::string>() + "=" + r.at("new").dump());
    return out;
}

}  // namespace

TEST(JournalTail, GivesTheRecordsAppendedSinceItBeganWholeLinesOnly) {
    TempPlant dir;
    const auto fn = dir.write("changes.jsons", line(1, "Before", 1.5));
    plantlib::JournalTail tail(fn);
    EXPECT_TRUE(tail.take().empty());

    // One append of two records and the start of a third, whose end comes later.
    const std::string third = line(4, "C", 4.5);
    append(fn, line(2, "A", 2.5) + line(3, "B", 3.5) + third.substr(0, 20));
    EXPECT_EQ(nodes(tail.take()), (std::vector<std::string>{"A=2.5", "B=3.5"}));
    EXPECT_TRUE(tail.take().empty());
    append(fn, third.substr(20) + "not a record\n" + line(5, "D", 5.5));
    EXPECT_EQ(nodes(tail.take()), (std::vector<std::string>{"C=4.5", "D=5.5"}));

    // Replaced by another file (or cut): followed from its start.
    const auto other = dir.write("other.jsons", line(6, "E", 6.5));
    std::filesystem::rename(other, fn);
    EXPECT_EQ(nodes(tail.take()), (std::vector<std::string>{"E=6.5"}));
    dir.write("changes.jsons", "");
    EXPECT_TRUE(tail.take().empty());
    append(fn, line(7, "F", 7.5));
    EXPECT_EQ(nodes(tail.take()), (std::vector<std::string>{"F=7.5"}));
}

TEST(JournalTail, AJournalNotThereYetIsFollowedFromItsStart) {
    TempPlant dir;
    const auto fn = dir.path("changes.jsons");
    plantlib::JournalTail tail(fn);
    EXPECT_TRUE(tail.take().empty());
    append(fn, line(1, "A", 1.5));
    EXPECT_EQ(nodes(tail.take()), (std::vector<std::string>{"A=1.5"}));
}
