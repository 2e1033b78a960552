#include "plantlib/safe_replace.h"

#include "temp_plant.h"

#include <gtest/gtest.h>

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

}  // namespace
