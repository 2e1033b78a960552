// The system's notice of a changed file, which lets the journal's follower look at once rather
// than at its next step.
#include "plantlib/system/platform.h"

#include "temp_plant.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;

TEST(FileChangeNotice, WakesForAnAppendOrANewFileAndWaitsOutOtherwise) {
    testing_support::TempPlant dir;
    const auto fn = dir.write("changes.jsons", "{}\n");
    plantlib::platform::FileChangeNotice notice(fn);
    EXPECT_FALSE(notice.wait(10ms));
    // The long waits only bound a hang: each returns as soon as the change is there.
    std::thread([&] { std::ofstream(fn, std::ios::app) << "{}\n"; }).join();
    EXPECT_TRUE(notice.wait(20s));
    std::filesystem::remove(fn);
    EXPECT_TRUE(notice.wait(20s));
    while (notice.wait(10ms)) {
    }
    dir.write("changes.jsons", "{}\n");
    EXPECT_TRUE(notice.wait(20s));

    // A folder that is not there: no notice, only the wait.
    plantlib::platform::FileChangeNotice none(dir.path("missing/changes.jsons"));
    EXPECT_FALSE(none.wait(10ms));
}
