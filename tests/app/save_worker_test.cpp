#include "app/save_worker.h"

#include "plantlib/plant/parameters_ini.h"

#include "plantlib/system/threads.h"

#include "eventually.h"
#include "log_capture.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using plantlib::Record;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::LogCapture;
using testing_support::TempPlant;
using tevo::glo;

using testing_support::eventually;

namespace {

// The file a save of {"AggregateSilo3": {"Humidity_Theoretical": h}} gives, silo 3 feeding bin 1.
std::string silo3_file(int changes, const std::string& h, const std::string& more = "") {
    std::string section = "Humidity_Theoretical=" + h + "\n" + more;
    return "[General]\nChanges=" + std::to_string(changes) + "\n\n[Aggregate_Bin1_Silo3]\n" + section +
           "\n[AggregateSilo3]\n" + section + "\n";
}

Record silo3(double h) { return {{"AggregateSilo3", {{"Humidity_Theoretical", h}}}}; }

// A kelda plant whose parameters.ini lives in set/, and the worker on its own thread.
class SaveWorkerTest : public testing::Test {
protected:
    void SetUp() override {
        fn_ = plant_.write("set/parameters.ini", "[General]\nChanges=7\n\n[AggregateSilo3]\nHumidity_Theoretical=4.0\n")
                  .string();
        glo.parameters_ini_fn = fn_;
        glo.silo_to_bin = plantlib::SiloToBin{{{"Aggregate", 3}, 1}};
        tevo::tevo_set_written(plantlib::parameters_from_ini_f(fn_, glo.silo_to_bin));  // as start-up does
        before_ = glo.save_status.report();
    }
    void TearDown() override {
        if (worker_.joinable()) stop();
    }
    void start() {
        glo._run = true;
        worker_ = plantlib::start_thread("save_worker", tevo::tevo_run);
    }
    void stop() {
        glo._run = false;
        worker_.join();
    }
    void put(const Record& values) { glo.msg_queue.put(tevo::save_values_message(values)); }
    std::uint64_t failures() const { return glo.save_status.report().failures - before_.failures; }
    std::uint64_t saves() const { return glo.save_status.report().saves - before_.saves; }

    TempPlant plant_;
    LogCapture log_;
    std::string fn_;
    tevo::SaveReport before_;
    std::thread worker_;
};

TEST_F(SaveWorkerTest, QueuedSavesAreAllWrittenInOrderBeforeTheWorkerEnds) {
    start();
    put(silo3(4.5));
    put(silo3(5.25));
    stop();  // right away: both saves are still queued
    EXPECT_EQ(plant_.read("set/parameters.ini"), silo3_file(9, "5.25"));
    EXPECT_FALSE(fs::exists(fn_ + "_"));
    std::vector<std::string> lines = log_.messages();
    EXPECT_EQ(lines.front(), "DEBUG: entered main loop");
    EXPECT_EQ(lines.back(), "DEBUG: exited main loop, true");
    EXPECT_EQ(log_.count("INFO: saving changes to " + fn_), 2u);
    EXPECT_EQ(log_.count("DEBUG: msg: save_values [{\"AggregateSilo3\":{\"Humidity_Theoretical\":4.5}}]"), 1u);
    EXPECT_EQ(saves(), 2u);
    EXPECT_EQ(failures(), 0u);
}

TEST_F(SaveWorkerTest, AMessageOwnsItsSnapshot) {
    Record params = silo3(4.5);
    tevo::Message m = tevo::save_values_message(params);
    params["AggregateSilo3"]["Humidity_Theoretical"] = 9.5;  // a later change in the window
    params["Mixer1"]["Mixing_Time"] = 30;
    glo.msg_queue.put(std::move(m));
    start();
    stop();
    EXPECT_EQ(plant_.read("set/parameters.ini"), silo3_file(8, "4.5"));
}

TEST_F(SaveWorkerTest, AFailedSaveIsLoggedAndTheNextOneWritesEveryChange) {
    start();
    put(silo3(4.5));
    ASSERT_TRUE(eventually([&] { return saves() == 1; }));

    // The folder of parameters.ini goes away for a while (a share unmounted, a folder replaced).
    fs::rename(plant_.path("set"), plant_.path("set.away"));
    plant_.mkdir("set");
    Record first_change = silo3(4.5);
    first_change["AggregateSilo3"]["Humidity_Current"] = 3.0;
    put(first_change);
    ASSERT_TRUE(eventually([&] { return failures() == 1; }));
    tevo::SaveReport failed = glo.save_status.report();
    EXPECT_FALSE(failed.last_ok);
    EXPECT_THAT(failed.last_error, HasSubstr("parameters.ini"));

    fs::remove(plant_.path("set"));
    fs::rename(plant_.path("set.away"), plant_.path("set"));
    Record second_change = first_change;
    second_change["AggregateSilo3"]["Humidity_Theoretical"] = 5.0;
    put(second_change);
    stop();

    EXPECT_EQ(plant_.read("set/parameters.ini"), silo3_file(9, "5.0", "Humidity_Current=3.0\n"));
    EXPECT_EQ(log_.count("ERROR: unhandled exception"), 1u);
    tevo::SaveReport last = glo.save_status.report();
    EXPECT_TRUE(last.last_ok);
    EXPECT_EQ(last.last_error, "");
    EXPECT_EQ(saves(), 3u);
    EXPECT_EQ(failures(), 1u);
}

TEST_F(SaveWorkerTest, AnUnknownMessageOrAMissingPathIsLoggedAndTheWorkerGoesOn) {
    glo.msg_queue.put(tevo::Message{"reload", Record::array()});
    glo.parameters_ini_fn.reset();
    put(silo3(1.5));
    start();
    ASSERT_TRUE(eventually([&] { return log_.count("ERROR: unhandled exception") == 2; }));
    glo.parameters_ini_fn = fn_;
    put(silo3(4.5));
    stop();
    EXPECT_EQ(plant_.read("set/parameters.ini"), silo3_file(8, "4.5"));
    std::string all;
    for (const std::string& line : log_.messages()) all += line + "\n";
    EXPECT_THAT(all, HasSubstr("unknown message reload"));
    EXPECT_THAT(all, HasSubstr("no parameters.ini to save into"));
}

TEST_F(SaveWorkerTest, AnIdleWorkerEndsWithAnEmptyQueue) {
    start();
    stop();
    EXPECT_THAT(log_.messages(), ElementsAre("DEBUG: entered main loop", "DEBUG: exited main loop, true"));
    EXPECT_EQ(plant_.read("set/parameters.ini"), "[General]\nChanges=7\n\n[AggregateSilo3]\nHumidity_Theoretical=4.0\n");
}

TEST(SaveWorkerQueue, TakeWaitsForAMessageAndKeepsTheOrder) {
    tevo::MsgQueue q;
    EXPECT_EQ(q.take(std::chrono::milliseconds(1)), std::nullopt);
    std::thread producer = plantlib::start_thread("producer", [&] {
        for (int i = 0; i < 100; ++i) q.put(tevo::Message{"m", Record::array({i})});
    });
    for (int i = 0; i < 100; ++i) {
        std::optional<tevo::Message> m = q.take();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->args, Record::array({i}));
    }
    producer.join();
    EXPECT_TRUE(q.empty());
}

}  // namespace
