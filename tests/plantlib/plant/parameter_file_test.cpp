// The one read-change-write of a plant's parameter file: under its lock, the file as it is on
// disk, only the writer's values set, the journal's hook inside the lock; a writer that cannot
// have the lock in time writes nothing.
#include "plantlib/plant/parameter_file.h"

#include "plantlib/plant/parameters_ini.h"
#include "plantlib/system/platform.h"
#include "plantlib/text/hjson.h"

#include "temp_plant.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using plantlib::Record;
using plantlib::ValueEdit;

namespace {

TEST(ParameterFile, OnlyTheWritersValuesAreSetOntoTheFileAsItIsOnDisk) {
    testing_support::TempPlant plant;
    struct Case {
        const char* name;
        const char* bytes;
    };
    for (const Case& c : {Case{"set/parameters.ini", "[General]\nChanges=4\n\n[AggregateSilo1]\nHumidity_Theoretical=4.5\n"
                                                     "Batch_Fine=150\n\n[AggregateSilo2]\nHumidity_Theoretical=3.0\n"},
                          Case{"set/parameters.hjson", "{\n  AggregateSilo1: {Humidity_Theoretical: 4.5, Batch_Fine: 150}\n"
                                                       "  AggregateSilo2: {Humidity_Theoretical: 3.0}\n}\n"}}) {
        SCOPED_TRACE(c.name);
        const fs::path fn = plant.write(c.name, c.bytes);
        plantlib::ParameterFile file = plantlib::parameter_file(fn.string());
        EXPECT_EQ(file.hjson, fn.extension() == ".hjson");
        bool held_in_hook = false;
        plantlib::ParameterWrite w = plantlib::change_parameter_file(
            file,
            [](const Record& on_disk) {
                // The writer saw 4.5 long ago; another saved 3.0 for silo 2 meanwhile, which stays.
                EXPECT_EQ(on_disk.at("AggregateSilo2").at("Humidity_Theoretical"), 3.0);
                return std::vector<ValueEdit>{{"AggregateSilo1", "Humidity_Theoretical", 5.0},
                                              {"AggregateSilo1", "Batch_Fine", 150},
                                              {"Mixer1", "Mixing_Time", 90}};
            },
            [&](const plantlib::ParameterWrite& done) {
                EXPECT_TRUE(done.written);
                try {
                    plantlib::platform::FileLock other(fn, std::chrono::milliseconds(0));
                } catch (const fs::filesystem_error&) {
                    held_in_hook = true;
                }
            });
        EXPECT_TRUE(held_in_hook) << "the journal's hook ran outside the lock";
        ASSERT_EQ(w.changed.size(), 2u);  // 150 was already there
        EXPECT_EQ(w.changed[0].old_v, 4.5);
        EXPECT_EQ(w.changed[0].new_v, 5.0);
        EXPECT_TRUE(w.changed[1].old_v.is_null());
        Record after = file.hjson ? plantlib::read_hjson_file(fn) : plantlib::parameters_from_ini_f(fn.string());
        EXPECT_EQ(after.dump(), R"({"AggregateSilo1":{"Humidity_Theoretical":5.0,"Batch_Fine":150},)"
                                R"("AggregateSilo2":{"Humidity_Theoretical":3.0},"Mixer1":{"Mixing_Time":90}})");
        EXPECT_EQ(after.dump(), w.values.dump());
        if (!file.hjson) EXPECT_NE(plant.read(c.name).find("Changes=5"), std::string::npos);

        // No edits: the file is left as it is.
        const std::string before = plant.read(c.name);
        EXPECT_FALSE(plantlib::change_parameter_file(file, [](const Record&) { return std::vector<ValueEdit>{}; }).written);
        EXPECT_EQ(plant.read(c.name), before);
    }
}

TEST(ParameterFile, AWriterThatCannotHaveTheLockInTimeWritesNothingAndNamesTheFile) {
    testing_support::TempPlant plant;
    const fs::path fn = plant.write("set/parameters.ini", "[General]\nChanges=4\n\n[Mixer1]\nVolume=2.0\n");
    plantlib::ParameterFile file = plantlib::parameter_file(fn.string());
    file.lock_wait = std::chrono::milliseconds(30);
    plantlib::platform::FileLock hung(fn, std::chrono::milliseconds(0));  // a writer that hangs
    bool planned = false;
    try {
        plantlib::change_parameter_file(file, [&](const Record&) {
            planned = true;
            return std::vector<ValueEdit>{{"Mixer1", "Volume", 3.0}};
        });
        FAIL() << "written without the lock";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::timed_out);
        EXPECT_NE(std::string(e.what()).find(fn.string()), std::string::npos) << e.what();
    }
    EXPECT_FALSE(planned);
    EXPECT_EQ(plant.read("set/parameters.ini"), "[General]\nChanges=4\n\n[Mixer1]\nVolume=2.0\n");
}

TEST(ParameterFile, AMissingFileFailsWithoutALockFileBesideNothing) {
    testing_support::TempPlant plant;
    plant.mkdir("set");
    for (const char* name : {"set/parameters.ini", "set/parameters.hjson"}) {
        EXPECT_ANY_THROW(plantlib::change_parameter_file(plantlib::parameter_file(plant.path(name).string()),
                                                         [](const Record&) { return std::vector<ValueEdit>{}; }));
    }
    EXPECT_TRUE(fs::is_empty(plant.path("set")));
}

// What this process wrote last is not parsed again, but a file another writer replaced is read,
// also one of the same size written at once.
TEST(ParameterFile, AFileAnotherWriterReplacedIsReadAnew) {
    testing_support::TempPlant plant;
    const fs::path fn = plant.write("set/parameters.hjson", "{\n  Mixer1: {volume: 2.0}\n}\n");
    const plantlib::ParameterFile file = plantlib::parameter_file(fn.string());
    auto set = [&](double v) {
        return [v](const Record&) { return std::vector<ValueEdit>{{"Mixer1", "volume", v}}; };
    };
    for (int round = 0; round < 20; ++round) {
        plantlib::change_parameter_file(file, set(3.0 + round));
        plantlib::write_hjson_file(fn, Record::parse(R"({"Mixer1": {"volume": 9.5, "other": )" + std::to_string(round) + "}}"));
        Record seen;
        plantlib::change_parameter_file(file, [&](const Record& on_disk) {
            seen = on_disk;
            return std::vector<ValueEdit>{};
        });
        ASSERT_EQ(seen.at("Mixer1").at("volume"), 9.5) << round;
        ASSERT_EQ(seen.at("Mixer1").at("other"), round);
    }
}

}  // namespace
