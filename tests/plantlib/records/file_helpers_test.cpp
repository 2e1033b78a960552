#include "plantlib/records/file_helpers.h"
#include "plantlib/system/platform.h"

#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

using plantlib::Record;
using testing_support::TempPlant;
namespace fs = std::filesystem;

namespace {

TEST(GlobComponentMatch, WildcardsBracketSetsAndHiddenNames) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.jsons", "a.jsons", true},    {"*.jsons", "a.jsons.xz", false}, {"*", ".hidden", false},
        {".*", ".hidden", true},         {"?idden", ".idden", false},      {"[.]x", ".x", false},
        {"a?c", "abc", true},            {"a?c", "ac", false},             {"a?c", "a\xc5\xbe" "c", true},
        {"[a-c]1", "b1", true},          {"[a-c]1", "d1", false},          {"[!a-c]1", "d1", true},
        {"[!a-c]1", "a1", false},        {"[]]", "]", true},               {"[x", "[x", true},
        {"*a*b*c", "xaybzc", true},      {"*a*b*c", "xaybz", false},       {"a*", "a", true},
        {"", "", true},                  {"**", "anything", true},         {"data_2024-0[1-3]*", "data_2024-02-01", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plantlib::glob_component_match(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(TryFileGlob, TheFirstPatternThatMatchesGivesAllItsMatchesInListingOrder) {
    TempPlant plant;
    plant.write("rec/b.jsons", "");
    plant.write("rec/a.jsons", "");
    plant.write("rec/.hidden.jsons", "");
    plant.mkdir("rec/dir.jsons");
    plant.write("rec/sub1/x.msgpack", "");
    plant.write("rec/sub2/x.msgpack", "");
    const std::string root = plant.root().string();

    EXPECT_EQ(plantlib::try_file_glob({root + "/rec/*.none", root + "/nothing/*"}), std::nullopt);
    EXPECT_EQ(plantlib::try_file_glob({}), std::nullopt);

    auto found = plantlib::try_file_glob({root + "/rec/*.none", root + "/rec/*.jsons", root + "/rec/*"});
    ASSERT_TRUE(found);
    // The order is the file system's: compare with its own listing.
    std::vector<std::string> listed;
    for (const fs::directory_entry& e : fs::directory_iterator(root + "/rec")) {
        const std::string name = e.path().filename().string();
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".jsons") == 0 && name[0] != '.') listed.push_back(root + "/rec/" + name);
    }
    EXPECT_EQ(*found, listed);
    EXPECT_EQ(found->size(), 3u);  // a.jsons, b.jsons and the folder dir.jsons

    auto hidden = plantlib::try_file_glob({root + "/rec/.*.jsons"});
    EXPECT_EQ(hidden, std::vector<std::string>{root + "/rec/.hidden.jsons"});
    auto nested = plantlib::try_file_glob({root + "/rec/sub?/*.msgpack"});
    ASSERT_TRUE(nested);
    std::vector<std::string> sorted = *nested;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{root + "/rec/sub1/x.msgpack", root + "/rec/sub2/x.msgpack"}));
    EXPECT_EQ(plantlib::try_file_glob({root + "/rec/a.jsons"}), std::vector<std::string>{root + "/rec/a.jsons"});
    EXPECT_EQ(plantlib::try_file_glob({root + "/rec/sub*/"}).value_or(std::vector<std::string>{}).size(), 2u);
}

TEST(CopySafe, CopiesContentAndPermissionBitsThroughTheTemporaryName) {
    TempPlant plant;
    const fs::path src = plant.write("new/placemnt.ini", "[Silo1]\r\nName=new\r\n");
    fs::permissions(src, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, fs::perm_options::replace);
    plant.write("set/placemnt.ini", "old");
    plant.write("set/placemnt.in_", "stale");
    plantlib::copy_safe(src, plant.path("set/placemnt.ini"));
    EXPECT_EQ(plant.read("set/placemnt.ini"), "[Silo1]\r\nName=new\r\n");
    EXPECT_FALSE(fs::exists(plant.path("set/placemnt.in_")));
    if (!plantlib::platform::WINDOWS) {  // Windows keeps only a read-only attribute
        EXPECT_EQ(fs::status(plant.path("set/placemnt.ini")).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }

    // A name ending in "_" is its own temporary name.
    plantlib::copy_safe(src, plant.path("set/parameters.ini_"));
    EXPECT_EQ(plant.read("set/parameters.ini_"), "[Silo1]\r\nName=new\r\n");

    EXPECT_THROW(plantlib::copy_safe(plant.path("missing.ini"), plant.path("set/placemnt.ini")), fs::filesystem_error);
    EXPECT_EQ(plant.read("set/placemnt.ini"), "[Silo1]\r\nName=new\r\n");
    EXPECT_FALSE(fs::exists(plant.path("set/placemnt.in_")));

    // A link at the destination: the file it points to is replaced, the link stays.
    if (!testing_support::can_make_links()) GTEST_SKIP() << "the link case needs symbolic links, which this runtime cannot make";
    plant.write("real/placemnt.ini", "old");
    fs::create_symlink(plant.path("real/placemnt.ini"), plant.path("link.ini"));
    plantlib::copy_safe(src, plant.path("link.ini"));
    EXPECT_TRUE(fs::is_symlink(plant.path("link.ini")));
    EXPECT_EQ(plant.read("real/placemnt.ini"), "[Silo1]\r\nName=new\r\n");
}

TEST(FindFilesWithAge, KeepsTheFirstSeenTimeOfEachRegularFile) {
    TempPlant plant;
    plant.write("in/a.jsons", "");
    plant.write("in/.hidden", "");
    plant.mkdir("in/sub");
    plant.write("in/sub/deep.jsons", "");
    Record first = plantlib::find_files_with_age(plant.path("in"), 100.0);
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(first["a.jsons"], 100.0);
    EXPECT_EQ(first[".hidden"], 100.0);

    plant.write("in/b.jsons", "");
    fs::remove(plant.path("in/.hidden"));
    Record second = plantlib::find_files_with_t(plant.path("in"), 200.0, first);
    EXPECT_EQ(second.size(), 2u);
    EXPECT_EQ(second["a.jsons"], 100.0);
    EXPECT_EQ(second["b.jsons"], 200.0);
    EXPECT_FALSE(second.contains(".hidden"));

    EXPECT_THROW(plantlib::find_files_with_age(plant.path("missing"), 1.0), fs::filesystem_error);
}

}  // namespace
