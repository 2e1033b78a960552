// The desktop modes end to end: the real tevo on a copy of the demo kelda plant, in a private
// mount namespace, ended by a quit file or driven through the keyboard under Xvfb.
#include "temp_plant.h"

#include "plantlib/plant/change_journal.h"
#include "plantlib/text/ini.h"
#include "plantlib/text/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using testing_support::RunOptions;
using testing_support::RunResult;

namespace {

class DesktopRun : public testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::can_use_private_kelda()) GTEST_SKIP() << "needs root and unshare for a private /kelda";
        fs::copy(fs::path(TEVO_SOURCE_DIR) / "examples/kelda", plant_.path("kelda"), fs::copy_options::recursive);
        opts_.cwd = plant_.path("kelda/work");
        before_ = parameters_ini();
    }
    std::string parameters_ini() const { return plant_.read("kelda/set/parameters.ini"); }

    // The records of interest in the order they were logged; each must appear exactly once.
    static std::vector<std::string> in_log_order(const std::string& log, const std::vector<std::string>& wanted) {
        std::vector<std::string> got;
        for (const std::string& m : testing_support::log_messages(log))
            if (std::find(wanted.begin(), wanted.end(), m) != wanted.end()) got.push_back(m);
        return got;
    }

    // tevo --quick under Xvfb with the operator at the keyboard (the demo plant is Czech, and so
    // is the title its captions give the dialog): once the dialog has the focus,
    // the shell commands of keys run (xdotool's). Skips the test without xvfb-run and xdotool.
    RunResult run_quick_at_keyboard(const std::string& keys) {
        const std::string script = std::string(TEVO_BINARY) +
                                   " --quick --config ../tevo/data/tevo.cfg & "
                                   "xdotool search --sync --name 'Vlhkosti 7.2' windowfocus --sync && sleep 0.5 && " +
                                   keys + "; wait $!";
        opts_.env["QT_QPA_PLATFORM"] = "xcb";
        return testing_support::run_with_private_kelda("xvfb-run", {"-a", "sh", "-c", script}, opts_);
    }
    static bool can_drive_a_display() {
        return std::system("command -v xvfb-run >/dev/null && command -v xdotool >/dev/null") == 0;
    }

    testing_support::TempPlant plant_;
    RunOptions opts_;
    std::string before_;
};

TEST_F(DesktopRun, EditorEndsOnAQuitFileInOrderAndLeavesTheFileAlone) {
    opts_.quit_after_s = 2;
    RunResult r = testing_support::run_tevo({"--config", "../tevo/data/tevo.cfg"}, opts_);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> order = {"INFO: quit file callback (gui)", "DEBUG: Frame: closeEvent",
                                            "DEBUG: gui has exited", "INFO: exit", "DEBUG: exited main loop, true"};
    EXPECT_EQ(in_log_order(r.log, order), order) << r.log;
    EXPECT_EQ(parameters_ini(), before_);
    EXPECT_FALSE(fs::exists(plant_.path("kelda/work/quit")));
}

TEST_F(DesktopRun, QuickDialogEndsOnAQuitFileAsCancelled) {
    plant_.write("kelda/work/quit", "");  // stale: removed at start, and the dialog still runs
    opts_.quit_after_s = 2;
    RunResult r = testing_support::run_tevo({"--quick", "--config", "../tevo/data/tevo.cfg"}, opts_);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> order = {"INFO: stale quit file found, removed",
                                            "INFO: quit file callback (gui)", "DEBUG: QuickFrame: closeEvent",
                                            "INFO: rejected, ignoring everything", "DEBUG: gui has exited",
                                            "INFO: exit"};
    EXPECT_EQ(in_log_order(r.log, order), order) << r.log;
    EXPECT_EQ(parameters_ini(), before_);
}

TEST_F(DesktopRun, AWindowThatCannotBeCreatedEndsWithStatusOneAfterTheSameShutdown) {
    opts_.env["QT_QPA_PLATFORM"] = "xcb";
    opts_.env["DISPLAY"] = ":7331";  // no display there
    RunResult r = testing_support::run_tevo({"--config", "../tevo/data/tevo.cfg"}, opts_);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> order = {"DEBUG: starting gui", "CRITICAL: unhandled exception", "INFO: exit",
                                            "DEBUG: exited main loop, true"};
    EXPECT_EQ(in_log_order(r.log, order), order) << r.log;
    EXPECT_EQ(parameters_ini(), before_);
}

TEST_F(DesktopRun, QuickDialogOkWritesBothSectionFormsBeforeTheEnd) {
    if (!can_drive_a_display()) GTEST_SKIP() << "needs xvfb-run and xdotool";
    // The operator types a moisture with a decimal comma into the first field and presses Enter.
    RunResult r = run_quick_at_keyboard("xdotool key ctrl+a && xdotool type 6,5 && xdotool key Return");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(testing_support::log_messages(r.log), testing::Contains("INFO: accepting")) << r.log;

    plantlib::NorvConfigParser before = plantlib::NorvConfigParser::from_bytes(before_);
    plantlib::NorvConfigParser after(plant_.path("kelda/set/parameters.ini"));
    EXPECT_EQ(after.getint("General", "Changes"), before.getint("General", "Changes") + 1);
    EXPECT_EQ(after.get("AggregateSilo1", "Humidity_Theoretical"), "6.5");
    EXPECT_EQ(after.get("Aggregate_Bin1_Silo1", "Humidity_Theoretical"), "6.5");
    EXPECT_EQ(after.get("AggregateSilo2", "Humidity_Theoretical"), before.get("AggregateSilo2", "Humidity_Theoretical"));
    EXPECT_FALSE(fs::exists(plant_.path("kelda/set/parameters.ini_")));
}

// The real quick dialog's OK journals the one value the operator changed, with the computer's
// name, its fields in the journal's order.
TEST_F(DesktopRun, QuickDialogOkJournalsExactlyTheChangedValue) {
    if (!can_drive_a_display()) GTEST_SKIP() << "needs xvfb-run and xdotool";
    opts_.kelda_out = plant_.path("kelda-after");
    RunResult r = run_quick_at_keyboard("xdotool key ctrl+a && xdotool type 6,5 && xdotool key Return");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string journal = plant_.read("kelda-after/log/tevo-changes.jsons");
    ASSERT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1) << journal;
    plantlib::Record line = plantlib::Record::parse(journal);
    EXPECT_EQ(line.at("mode"), "quick");
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(line.at("station"), host);
    EXPECT_EQ(line.at("node"), "AggregateSilo1");
    EXPECT_EQ(line.at("parameter"), "Humidity_Theoretical");
    EXPECT_EQ(line.at("old"), 4.5);
    EXPECT_EQ(line.at("new"), 6.5);
    std::vector<std::string> keys;
    for (auto it = line.begin(); it != line.end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys, testing::ElementsAre("t", "mode", "station", "node", "parameter", "old", "new", "file"));
    // The plant's parameter file, absolute: one journal serves every plant copy on a computer.
    EXPECT_EQ(line.at("file"), plantlib::journal_file_name(plant_.path("kelda/set/parameters.ini")));
}

// A decimal comma typed into a limit: tevo says so at start, refuses the operator's 99 with the
// reason, keeps parameters.ini as it was, and plantctl limits finds the line.
TEST_F(DesktopRun, ATypoInALimitRefusesTheValueInsteadOfLiftingTheLimit) {
    if (!can_drive_a_display()) GTEST_SKIP() << "needs xvfb-run and xdotool";
    const std::string cfg = "kelda/tevo/data/tevo.cfg";
    std::string limits = plant_.read(cfg);
    const std::string good = "\r\nHumidity_Theoretical=0.0;15.0\r\n";
    std::size_t at = limits.find(good);
    ASSERT_NE(at, std::string::npos);
    limits.replace(at, good.size(), "\r\nHumidity_Theoretical=0.0;15,0\r\n");
    plant_.write(cfg, limits);

    // The operator types 99 into the first moisture and presses Enter; the dialog stays, so the
    // plant's quit file ends it a second later.
    RunResult r = run_quick_at_keyboard("xdotool key ctrl+a && xdotool type 99 && xdotool key Return && sleep 1 && "
                                        "touch quit");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string why = "limits of Aggregate_Silo Humidity_Theoretical in ../tevo/data/tevo.cfg cannot be read";
    const std::vector<std::string> order = {
        "ERROR: " + why + ": line 15: \"0.0;15,0\", the upper bound \"15,0\" is no real number; every value for it "
                          "is refused",
        "INFO: accept", "WARNING: AggregateSilo1: Humidity_Theoretical: \"99\" refused, " + why,
        "INFO: rejected, ignoring everything"};
    EXPECT_EQ(in_log_order(r.log, order), order) << r.log;
    EXPECT_THAT(testing_support::log_messages(r.log), testing::Not(testing::Contains("INFO: accepting")));
    EXPECT_EQ(parameters_ini(), before_);

    RunResult check = testing_support::run_program(PLANTCTL_BINARY, {"limits", plant_.path(cfg).string()});
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out, testing::HasSubstr(", line 15: [Aggregate_Silo] Humidity_Theoretical=0.0;15,0: "));
}

}  // namespace
