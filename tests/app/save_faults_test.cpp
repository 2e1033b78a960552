// The application's two savers with each step of their save made to fail through the platform
// module's fault seam: the web save into parameters.hjson and the desktop save worker's
// parameters.ini. The old file stays (or, once the rename is done, the new one stands whole),
// the failure is reported and names the step.
#include "app/glo.h"
#include "app/save_worker.h"
#include "app/schema_values.h"
#include "plantlib/plant/structure.h"
#include "plantlib/system/platform.h"
#include "plantlib/system/threads.h"
#include "plantlib/text/hjson.h"

#include "eventually.h"
#include "log_capture.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using plantlib::Record;
using plantlib::platform::FaultStep;
using plantlib::platform::InjectedFault;
using testing::HasSubstr;
using testing_support::TempPlant;
using tevo::glo;

namespace {

struct StepCase {
    FaultStep step;
    const char* named;  // what the failure says
    bool old_kept;      // false once the rename is done: the new content then stands whole
};

// The lock: the parameter file's own, or the folder's of its replacement.
const StepCase STEPS[] = {{FaultStep::lock, "cannot lock", true},
                          {FaultStep::write, "cannot write", true},
                          {FaultStep::fsync, "cannot flush", true},
                          {FaultStep::rename, "cannot replace", true},
                          {FaultStep::folder_flush, "cannot flush directory", false}};

TEST(AppSaveFaults, WebSaveKeepsTheOldFileAtEveryFailingStep) {
    const Record stru = plantlib::fill_human_names(
        plantlib::fill_material_type_and_index(plantlib::parse_hjson("Mixer1: {_type: \"Mixer\"}")));
    const Record schema = plantlib::parse_hjson("volume: {type: \"float\", min: 0.5, max: 6}");
    testing_support::LogCapture log;
    for (const StepCase& c : STEPS) {
        SCOPED_TRACE(plantlib::platform::fault_step_name(c.step));
        TempPlant dir;
        const std::string old_text = "{\n  Mixer1:\n  {\n    volume: 2.5\n  }\n}\n";
        dir.write("set/parameters.hjson", old_text);
        tevo::SchemaPlant plant;
        plant.stru = &stru;
        plant.schema = &schema;
        plant.parameters_hjson_fn = dir.path("set/parameters.hjson").string();
        bool heard = false;
        {
            InjectedFault fault(c.step);
            try {
                const tevo::CheckedValue saved = tevo::_validate_and_save(
                    plant, "Mixer1", "volume", "3.5", [&](const Record&, const Record&) { heard = true; });
                ADD_FAILURE() << "the save reported success (refused: " << saved.err << ")";
            } catch (const fs::filesystem_error& e) {
                EXPECT_THAT(e.what(), HasSubstr(c.named));
            }
            EXPECT_TRUE(fault.happened());
        }
        EXPECT_FALSE(heard) << "a failed save was heard of as a change";
        if (c.old_kept) {
            EXPECT_EQ(dir.read("set/parameters.hjson"), old_text);
        }
        EXPECT_FALSE(fs::exists(dir.path("set/parameters.hjson.tmp")));
    }
}

TEST(AppSaveFaults, DesktopSaveWorkerKeepsTheOldFileAtEveryFailingStep) {
    testing_support::LogCapture log;
    const std::string old_text = "[General]\nChanges=7\n\n[AggregateSilo3]\nHumidity_Theoretical=4.0\n";
    for (const StepCase& c : STEPS) {
        SCOPED_TRACE(plantlib::platform::fault_step_name(c.step));
        TempPlant dir;
        glo.parameters_ini_fn = dir.write("set/parameters.ini", old_text).string();
        glo.silo_to_bin = plantlib::SiloToBin{{{"Aggregate", 3}, 1}};
        const std::uint64_t failures = glo.save_status.report().failures;
        {
            InjectedFault fault(c.step);
            glo._run = true;
            std::thread worker = plantlib::start_thread("save_worker", tevo::tevo_run);
            glo.msg_queue.put(tevo::save_values_message({{"AggregateSilo3", {{"Humidity_Theoretical", 4.5}}}}));
            EXPECT_TRUE(testing_support::eventually([&] { return glo.save_status.report().failures == failures + 1; }));
            glo._run = false;
            worker.join();
            EXPECT_TRUE(fault.happened());
        }
        const tevo::SaveReport report = glo.save_status.report();
        EXPECT_FALSE(report.last_ok);
        EXPECT_THAT(report.last_error, HasSubstr(c.named));
        if (c.old_kept) {
            EXPECT_EQ(dir.read("set/parameters.ini"), old_text);
        }
        EXPECT_FALSE(fs::exists(dir.path("set/parameters.ini.tmp")));
    }
    glo.parameters_ini_fn.reset();
}

}  // namespace
