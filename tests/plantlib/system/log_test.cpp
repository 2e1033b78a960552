#include "plantlib/system/log.h"
#include "plantlib/system/threads.h"

#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

using testing::HasSubstr;
using testing_support::TempPlant;

namespace {

struct PlantFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Each test gets a log of its own; the console output stays off so the test output stays clean.
class LogTest : public testing::Test {
protected:
    void SetUp() override { fn_ = plant_.path("log/deep/tevo.log").string(); }
    void TearDown() override { spdlog::set_default_logger(std::make_shared<spdlog::logger>("off")); }
    std::string log() const { return testing_support::read_file(fn_); }

    TempPlant plant_;
    std::string fn_;
};

TEST_F(LogTest, WritesTheLineLayoutWithUpperCaseLevelsFromDebugUp) {
    plantlib::logging_setup("DEBUG", fn_, false);
    spdlog::debug("d");
    spdlog::info("i");
    spdlog::warn("w");
    spdlog::error("e");
    spdlog::critical("c");
    std::string text = log();
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}: (DEBUG|INFO|WARNING|ERROR|CRITICAL): .)" +
                          testing_support::host_lines("\n"));
    auto begin = std::sregex_iterator(text.begin(), text.end(), line);
    std::vector<std::string> levels;
    std::size_t covered = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        levels.push_back((*it)[1]);
        covered += it->length();
    }
    EXPECT_EQ(covered, text.size()) << text;
    EXPECT_EQ(levels, (std::vector<std::string>{"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"}));
}

TEST_F(LogTest, ThresholdFiltersTheOutputsAndAnUnknownLevelIsRefused) {
    plantlib::logging_setup("WARNING", fn_, false);
    spdlog::info("hidden");
    spdlog::warn("shown");
    EXPECT_THAT(testing_support::log_messages(log()), testing::ElementsAre("WARNING: shown"));
    EXPECT_THROW(plantlib::logging_setup("LOUD", fn_, false), std::invalid_argument);
    plantlib::logging_setup("40", fn_, false);
    spdlog::warn("hidden too");
    spdlog::error("number threshold");
    EXPECT_THAT(testing_support::log_messages(log()), testing::ElementsAre("WARNING: shown", "ERROR: number threshold"));
}

TEST_F(LogTest, AppendsAcrossSetUpsAndCreatesTheDirectory) {
    plantlib::logging_setup("DEBUG", fn_, false);
    spdlog::info("first run");
    plantlib::logging_setup("DEBUG", fn_, false);
    spdlog::info("second run");
    EXPECT_THAT(testing_support::log_messages(log()), testing::ElementsAre("INFO: first run", "INFO: second run"));
}

TEST_F(LogTest, ABareFileNameLandsInTheWorkingDirectory) {
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(plant_.root());
    plantlib::logging_setup("DEBUG", std::string("bare.log"), false);
    spdlog::info("here");
    std::filesystem::current_path(before);
    EXPECT_THAT(plant_.read("bare.log"), HasSubstr(testing_support::host_lines("INFO: here\n")));
}

TEST_F(LogTest, AFailureEscapingAThreadIsLoggedWithItsDescriptionAndOnlyThatThreadEnds) {
    plantlib::logging_setup("DEBUG", fn_, false);
    std::thread t = plantlib::start_thread("quit-file watcher", [] { throw PlantFailure("file vanished"); });
    t.join();
    spdlog::info("still running");
    std::string text = log();
    std::vector<std::string> messages = testing_support::log_messages(text);
    ASSERT_EQ(messages.size(), 2u) << text;
    EXPECT_EQ(messages[0], "CRITICAL: unhandled exception in thread quit-file watcher");
    EXPECT_EQ(messages[1], "INFO: still running");
    // The description follows on its own line, without a time stamp.
    EXPECT_THAT(text, HasSubstr(testing_support::host_lines(
                          "quit-file watcher\n" "(anonymous namespace)::PlantFailure: file vanished\n")));
}

TEST(LogBinary, WithoutStandardErrorTheFileStillGetsEveryRecord) {
    if (!testing_support::can_use_private_kelda()) GTEST_SKIP() << "needs root and unshare for a private /kelda";
    TempPlant plant;
    testing_support::RunOptions opts;
    opts.cwd = plant.mkdir("work");
    opts.close_stderr = true;
    testing_support::RunResult r = testing_support::run_tevo({}, opts);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> messages = testing_support::log_messages(r.log);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "INFO: ****************************************");
    EXPECT_EQ(messages.back(), "CRITICAL: neither structure.hjson nor base.ini file!");
}

TEST(LogBinary, ALogFileThatCannotBeOpenedEndsTheStartWithStatusOne) {
    if (!testing_support::can_use_private_kelda()) GTEST_SKIP() << "needs root and unshare for a private /kelda";
    TempPlant plant;
    testing_support::RunOptions opts;
    opts.cwd = plant.mkdir("work");
    opts.kelda["log/tevo.log/occupied"] = "";  // a folder where the log file should be
    testing_support::RunResult r = testing_support::run_tevo({}, opts);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> messages = testing_support::log_messages(r.err);
    ASSERT_EQ(messages.size(), 1u) << r.err;
    EXPECT_EQ(messages[0], "CRITICAL: unhandled exception");
}

}  // namespace
