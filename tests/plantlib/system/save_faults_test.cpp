// Every failing step of a save, made to fail through the platform module's fault seam: the old
// file stays (or, once the rename is done, the new one stands whole), the failure is reported
// and names the step.
#include "plantlib/plant/change_journal.h"
#include "plantlib/plant/migrate.h"
#include "plantlib/plant/snapshot_import.h"
#include "plantlib/system/platform.h"
#include "plantlib/system/safe_replace.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using plantlib::Record;
using plantlib::platform::FaultStep;
using plantlib::platform::InjectedFault;
using testing::HasSubstr;
using testing_support::TempPlant;

namespace {

struct StepCase {
    FaultStep step;
    const char* named;  // what the failure says
    bool old_kept;      // false once the rename is done: the new content then stands whole
};

TEST(SaveFaults, SafeReplacementKeepsTheOldFileAtEveryFailingStep) {
    for (const StepCase& c : {StepCase{FaultStep::lock, "cannot lock the folder", true},
                              StepCase{FaultStep::write, "cannot write", true},
                              StepCase{FaultStep::fsync, "cannot flush", true},
                              StepCase{FaultStep::rename, "cannot replace", true},
                              StepCase{FaultStep::folder_flush, "cannot flush directory", false}}) {
        SCOPED_TRACE(plantlib::platform::fault_step_name(c.step));
        TempPlant dir;
        const fs::path target = dir.write("comm/parameters.ini", "[General]\r\nChanges=1\r\n");
        {
            InjectedFault fault(c.step);
            try {
                plantlib::safe_replace(target, "[General]\r\nChanges=2\r\n");
                ADD_FAILURE() << "the save reported success";
            } catch (const fs::filesystem_error& e) {
                EXPECT_THAT(e.what(), HasSubstr(c.named));
                EXPECT_EQ(e.code(), std::errc::io_error);
            }
            EXPECT_TRUE(fault.happened());
        }
        EXPECT_EQ(dir.read("comm/parameters.ini"), c.old_kept ? "[General]\r\nChanges=1\r\n" : "[General]\r\nChanges=2\r\n");
        EXPECT_FALSE(fs::exists(dir.path("comm/parameters.ini.tmp")));
        // The seam is gone with the fault: the next save goes through.
        plantlib::safe_replace(target, "[General]\r\nChanges=3\r\n");
        EXPECT_EQ(dir.read("comm/parameters.ini"), "[General]\r\nChanges=3\r\n");
    }
}

std::vector<std::string> nodes_in(const fs::path& fn) {
    std::vector<std::string> nodes;
    plantlib::RecordStream journal = plantlib::read_change_journal(fn);
    while (std::optional<Record> r = journal.next()) nodes.push_back(r->at("node").get<std::string>());
    return nodes;
}

Record change(const char* node) { return plantlib::change_record(1766554800.5, "quick", "plant-pc", node, "Volume", 1, 2); }

TEST(SaveFaults, JournalAppendKeepsTheOldRecordsAtEveryFailingStep) {
    // The folder's entry is flushed only for a journal the append creates.
    for (const auto& [c, fresh] : {std::pair{StepCase{FaultStep::lock, "lock failed", true}, false},
                                   std::pair{StepCase{FaultStep::write, "write failed", true}, false},
                                   std::pair{StepCase{FaultStep::fsync, "fsync failed", true}, false},
                                   std::pair{StepCase{FaultStep::folder_flush, "cannot flush directory", false}, true}}) {
        SCOPED_TRACE(plantlib::platform::fault_step_name(c.step));
        TempPlant dir;
        const fs::path fn = dir.path("log/tevo-changes.jsons");
        fs::create_directories(fn.parent_path());
        if (!fresh) plantlib::append_changes(fn, {change("Mixer1")});
        {
            InjectedFault fault(c.step);
            try {
                plantlib::append_changes(fn, {change("Lift1")});
                ADD_FAILURE() << "the append reported success";
            } catch (const plantlib::ChangeJournalFileError& e) {
                EXPECT_THAT(e.what(), HasSubstr("cannot append to " + fn.string()));
                EXPECT_THAT(e.what(), HasSubstr(c.named));
            }
            EXPECT_TRUE(fault.happened());
        }
        std::vector<std::string> nodes = nodes_in(fn);
        if (c.old_kept) {
            ASSERT_FALSE(nodes.empty());
            EXPECT_EQ(nodes.front(), "Mixer1");
        }
        // Whatever the failed append left, the next one stands on lines of its own.
        plantlib::append_changes(fn, {change("Conveyer1")});
        nodes = nodes_in(fn);
        ASSERT_FALSE(nodes.empty());
        EXPECT_EQ(nodes.back(), "Conveyer1");
    }
}

TEST(SaveFaults, MigrationPutsEveryOldFileBackAtEveryFailingStep) {
    // The second file's step fails: the first is written by then and must come back too.
    for (const StepCase& c : {StepCase{FaultStep::lock, "cannot lock the folder", true},
                              StepCase{FaultStep::write, "cannot write", true},
                              StepCase{FaultStep::fsync, "cannot flush", true},
                              StepCase{FaultStep::rename, "cannot replace", true},
                              StepCase{FaultStep::folder_flush, "cannot flush directory", true}}) {
        SCOPED_TRACE(plantlib::platform::fault_step_name(c.step));
        TempPlant dir;
        dir.write("morva/set/structure.hjson", "old structure");
        dir.write("morva/set/parameters.hjson", "old parameters");
        plantlib::Migration m;
        m.files = {{"set/structure.hjson", "new structure"}, {"set/parameters.hjson", "new parameters"},
                   {"work/captions.json", "{}"}};
        {
            InjectedFault fault(c.step, std::errc::io_error, 2);
            try {
                plantlib::write_migration(m, dir.path("morva"), true);
                ADD_FAILURE() << "the migration reported success";
            } catch (const fs::filesystem_error& e) {
                EXPECT_THAT(e.what(), HasSubstr(c.named));
            }
            EXPECT_TRUE(fault.happened());
        }
        EXPECT_EQ(dir.read("morva/set/structure.hjson"), "old structure");
        EXPECT_EQ(dir.read("morva/set/parameters.hjson"), "old parameters");
        EXPECT_FALSE(fs::exists(dir.path("morva/work")));
        EXPECT_FALSE(fs::exists(dir.path("morva/set/parameters.hjson.tmp")));
    }
}

TEST(SaveFaults, SnapshotImportKeepsTheOldFileAndJournalsNothingAtEveryFailingStep) {
    // The import journals what it wrote below /kelda: a private one, whatever happens.
    if (!testing_support::enter_private_kelda()) GTEST_SKIP() << "needs root and a /kelda folder to mount over";
    for (const StepCase& c : {StepCase{FaultStep::lock, "cannot lock", true},
                              StepCase{FaultStep::write, "cannot write", true},
                              StepCase{FaultStep::fsync, "cannot flush", true},
                              StepCase{FaultStep::rename, "cannot replace", true},
                              StepCase{FaultStep::folder_flush, "cannot flush directory", false}}) {
        SCOPED_TRACE(plantlib::platform::fault_step_name(c.step));
        TempPlant dir;
        const std::string old_text = "{\n  Mixer1:\n  {\n    Volume: 2.5\n  }\n}\n";
        plantlib::SnapshotPlant plant;
        plant.morva = true;
        plant.parameters_fn = dir.write("set/parameters.hjson", old_text).string();
        plantlib::ImportPlan plan;
        plan.changes.push_back({"Mixer1", "Volume", 2.5, 3.0});
        {
            InjectedFault fault(c.step);
            try {
                plantlib::apply_import(plant, plan);
                ADD_FAILURE() << "the import reported success";
            } catch (const fs::filesystem_error& e) {
                EXPECT_THAT(e.what(), HasSubstr(c.named));
            }
            EXPECT_TRUE(fault.happened());
        }
        if (c.old_kept) {
            EXPECT_EQ(dir.read("set/parameters.hjson"), old_text);
        }
        EXPECT_FALSE(fs::exists(dir.path("set/parameters.hjson.tmp")));
        EXPECT_FALSE(fs::exists(fs::path(std::string(plantlib::CHANGE_JOURNAL_FN)))) << "a failed import was journalled";
    }
}

}  // namespace
