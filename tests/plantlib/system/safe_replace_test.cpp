#include "plantlib/system/safe_replace.h"

#include "plantlib/plant/parameters_ini.h"
#include "plantlib/plant/placements.h"
#include "plantlib/system/threads.h"
#include "plantlib/text/hjson.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <functional>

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

// Every saver of the plant files, with the sibling it writes through.
struct Saver {
    const char* target;
    const char* sibling;
    const char* old_content;
    std::function<void(const fs::path&)> save;
};

const Saver SAVERS[] = {
    {"set/parameters.hjson", "set/parameters.hjson.tmp", "{AggregateSilo1: {humidity_theoretical: 4.5}}\n",
     [](const fs::path& fn) { plantlib::write_hjson_file(fn, {{"AggregateSilo1", {{"humidity_theoretical", 5.5}}}}); }},
    {"set/parameters.ini", "set/parameters.ini_", "[General]\nChanges=3\n",
     [](const fs::path& fn) { plantlib::_save_data({{"Mixer1", {{"T", 1}}}}, fn.string(), plantlib::SiloToBin{}); }},
    {"comm/placemnt.ini", "comm/placemnt.ini.tmp", "[AggregateSilo1]\nName=Sand\n",
     [](const fs::path& fn) {
         plantlib::placements_to_ini_f({{"AggregateSilo2", {{"type", "Aggregate"}, {"name", "Gravel"}}}}, fn.string(),
                                       plantlib::SiloToBin{});
     }},
};

// A sibling left behind, of every kind: the save replaces it and never writes through it.
TEST(SafeReplace, AStaleSiblingOfAnyKindIsReplacedAndNeverFollowed) {
    const char* const KINDS[] = {"file", "link to a file elsewhere", "dangling link", "folder", "socket"};
    for (const Saver& saver : SAVERS) {
        for (std::string_view kind : KINDS) {
            SCOPED_TRACE(std::string(saver.target) + ", stale sibling: " + std::string(kind));
            testing_support::TempPlant plant;
            fs::path target = plant.write(saver.target, saver.old_content);
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                            fs::perm_options::replace);
            fs::path elsewhere = plant.write("elsewhere/victim.txt", "not to be touched");
            fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
            fs::path sibling = plant.path(saver.sibling);
            if (kind == "file") plant.write(saver.sibling, "left over");
            if (kind == "link to a file elsewhere") fs::create_symlink(elsewhere, sibling);
            if (kind == "dangling link") fs::create_symlink(plant.path("elsewhere/none"), sibling);
            if (kind == "folder") plant.write(std::string(saver.sibling) + "/inside", "x");
            if (kind == "socket") {
                int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un a{};
                a.sun_family = AF_UNIX;
                std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sibling.c_str());
                ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
                ::close(fd);
            }

            ASSERT_NO_THROW(saver.save(target));
            EXPECT_FALSE(fs::is_symlink(target));
            EXPECT_NE(plant.read(saver.target), saver.old_content);
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
            EXPECT_FALSE(fs::exists(fs::symlink_status(sibling)));
            EXPECT_EQ(plant.read("elsewhere/victim.txt"), "not to be touched");
            EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

// A set or records that cannot be written are refused before anything reaches the disk.
TEST(SafeReplace, ARefusedSaveLeavesNoSiblingAndDoesNotNameIt) {
    testing_support::TempPlant plant;
    fs::path ini = plant.write("set/parameters.ini", "[General]\nChanges=3\n");
    try {
        plantlib::_save_data({{"Mixer1", {{"T", std::nan("")}}}}, ini.string(), plantlib::SiloToBin{});
        ADD_FAILURE() << "a nan was saved";
    } catch (const plantlib::ParametersError& e) {
        EXPECT_THAT(e.what(), testing::Not(testing::HasSubstr("parameters.ini_")));
        EXPECT_THAT(e.what(), testing::HasSubstr("parameters.ini"));
    }
    EXPECT_FALSE(fs::exists(plant.path("set/parameters.ini_")));
    EXPECT_EQ(plant.read("set/parameters.ini"), "[General]\nChanges=3\n");

    fs::path placements = plant.write("comm/placemnt.ini", "[AggregateSilo1]\nName=Sand\n");
    EXPECT_ANY_THROW(plantlib::placements_to_ini_f({{"AggregateSilo1", {{"type", "Aggregate"}, {"name", "\u4e2d"}}}},
                                                   placements.string(), plantlib::SiloToBin{}));
    EXPECT_FALSE(fs::exists(plant.path("comm/placemnt.ini.tmp")));
    EXPECT_EQ(plant.read("comm/placemnt.ini"), "[AggregateSilo1]\nName=Sand\n");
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
