// Snapshots read for comparing: rows of one node may lie anywhere in the file.
#include "plantlib/plant/snapshot_diff.h"
#include "temp_plant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using plantlib::Record;
using testing_support::TempPlant;

namespace {

const std::string HEADER = "node;parameter;value\r\n";

// Nodes in the order they first appear, each with its parameters in row order.
Record values_of(const std::vector<std::string>& rows) {
    Record values = Record::object();
    for (const std::string& row : rows) {
        std::size_t a = row.find(';'), b = row.find(';', a + 1);
        std::string node = row.substr(0, a), parameter = row.substr(a + 1, b - a - 1);
        std::string value = row.substr(b + 1, row.size() - b - 3);
        if (!values.contains(node)) values[node] = Record::object();
        values[node][parameter] = value == "1,5" ? Record(1.5) : Record(std::stoll(value));
    }
    return values;
}

std::string csv(const std::vector<std::string>& rows) {
    std::string text = HEADER;
    for (const std::string& row : rows) text += row;
    return text;
}

TEST(SnapshotDiff, RowsOfANodeApartReadAsTheNode) {
    TempPlant dir;
    Record a = plantlib::read_parameter_values(dir.write("a.csv", csv({"A;p;1\r\n", "B;p;1\r\n", "A;q;1\r\n"})).string());
    EXPECT_EQ(a, values_of({"A;p;1\r\n", "A;q;1\r\n", "B;p;1\r\n"}));
}

// Enough nodes that the map of nodes grows many times while rows of earlier nodes still come.
TEST(SnapshotDiff, FiftyShufflesOfEqualContentCompareEqual) {
    std::vector<std::string> rows;
    for (int n = 0; n < 40; ++n)
        for (int p = 0; p < 6; ++p)
            rows.push_back("Node" + std::to_string(n) + ";p" + std::to_string(p) + ";" +
                           (p == 3 ? std::string("1,5") : std::to_string(n * 10 + p)) + "\r\n");
    TempPlant dir;
    const Record sorted = plantlib::read_parameter_values(dir.write("sorted.csv", csv(rows)).string());
    ASSERT_EQ(sorted, values_of(rows));
    std::mt19937 random(2026);
    for (int shuffle = 0; shuffle < 50; ++shuffle) {
        std::shuffle(rows.begin(), rows.end(), random);
        const Record shuffled = plantlib::read_parameter_values(dir.write("shuffled.csv", csv(rows)).string());
        EXPECT_EQ(shuffled, values_of(rows)) << "shuffle " << shuffle;
        const Record diff = plantlib::diff_parameter_values(sorted, shuffled);
        EXPECT_TRUE(diff["added"].empty() && diff["removed"].empty() && diff["changed"].empty())
            << "shuffle " << shuffle << ": " << diff.dump();
    }
}

}  // namespace
