#include "plantlib/safe_replace.h"

#include "plantlib/threads.h"

#include "temp_plant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(SafeReplace, ReplacesWholeKeepingAccessRightsAndLeavesNoSibling) {
    testing_support::TempPlant plant;
    fs::path target = plant.write("comm/placemnt.ini", "old");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    plantlib::safe_replace(target, "new content");
    EXPECT_EQ(plant.read("comm/placemnt.ini"), "new content");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(plant.path("comm/placemnt.ini.tmp")));

    fs::path fresh = plant.path("comm/new.ini");
    plantlib::safe_replace(fresh, "x");
    EXPECT_EQ(plant.read("comm/new.ini"), "x");
}

TEST(SafeReplace, ALinkedFileIsReplacedWhereItLivesWithItsOwner) {
    testing_support::TempPlant plant;
    fs::path real = plant.write("real/parameters.hjson", "{a: 1}");
    plant.mkdir("set");
    fs::create_symlink("../real/parameters.hjson", plant.path("set/parameters.hjson"));
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);  // the control system's own account
    }
    plantlib::safe_replace(plant.path("set/parameters.hjson"), "{a: 2}");
    EXPECT_TRUE(fs::is_symlink(plant.path("set/parameters.hjson")));
    EXPECT_EQ(plant.read("real/parameters.hjson"), "{a: 2}");
    if (root) {
        struct stat st {};
        ASSERT_EQ(::stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

TEST(SafeReplace, AFailureLeavesTheTargetAsItWas) {
    testing_support::TempPlant plant;
    fs::path target = plant.write("set/parameters.ini", "kept");
    EXPECT_THROW(plantlib::safe_replace(target, plant.path("missing/sibling"), "lost"), fs::filesystem_error);
    EXPECT_EQ(plant.read("set/parameters.ini"), "kept");
}

// tevo's save and plantctl's import may replace the same parameter file at the same moment; each
// must land whole, and neither may fail because of the other.
TEST(SafeReplace, WritersAtTheSameMomentEachReplaceTheFileWhole) {
    testing_support::TempPlant plant;
    fs::path target = plant.write("set/parameters.hjson", "old");
    const std::vector<std::string> contents = {std::string(1 << 20, 'a'), std::string(1 << 19, 'b')};
    std::atomic<int> failures{0};
    std::atomic<int> torn{0};
    std::vector<std::thread> writers;
    for (const std::string& content : contents)
        writers.push_back(plantlib::start_thread("writer", [&, content] {
            for (int round = 0; round < 40; ++round) {
                try {
                    plantlib::safe_replace(target, content);
                } catch (const fs::filesystem_error&) {
                    ++failures;
                }
                std::string now = plant.read("set/parameters.hjson");
                if (now != contents[0] && now != contents[1]) ++torn;
            }
        }));
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_FALSE(fs::exists(plant.path("set/parameters.hjson.tmp")));
}

}  // namespace
