#include "plantlib/safe_replace.h"

#include "temp_plant.h"

#include <gtest/gtest.h>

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

TEST(SafeReplace, AFailureLeavesTheTargetAsItWas) {
    testing_support::TempPlant plant;
    fs::path target = plant.write("set/parameters.ini", "kept");
    EXPECT_THROW(plantlib::safe_replace(target, plant.path("missing/sibling"), "lost"), fs::filesystem_error);
    EXPECT_EQ(plant.read("set/parameters.ini"), "kept");
}

}  // namespace
