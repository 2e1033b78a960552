// The change journal of the desktop saves (the worker journals what each save changed, only
// once the file is in place), of a web value, the index of last changes, and the texts the
// windows show.
#include "app/glo.h"
#include "app/journal.h"
#include "app/save_worker.h"

#include "plantlib/plant/captions.h"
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
using testing_support::eventually;
using testing_support::LogCapture;
using testing_support::TempPlant;
using tevo::glo;

namespace {

// "node.parameter old -> new" of every journal line, and each record's mode and station.
std::vector<std::string> journaled(const fs::path& fn, const std::string& mode, const std::string& station) {
    std::vector<std::string> out;
    plantlib::RecordStream s = plantlib::read_change_journal(fn);
    while (std::optional<Record> r = s.next()) {
        EXPECT_EQ(r->at("mode"), mode);
        EXPECT_EQ(r->at("station"), station);
        out.push_back(r->at("node").get<std::string>() + "." + r->at("parameter").get<std::string>() + " " +
                      r->at("old").dump() + " -> " + r->at("new").dump());
    }
    return out;
}

class SaveWorkerJournal : public testing::Test {
protected:
    void SetUp() override {
        // The file holds what the worker was told it holds (start_).
        fn_ = plant_.write("set/parameters.ini", "[General]\nChanges=7\n\n[AggregateSilo3]\nHumidity_Theoretical=4.0\n"
                                                 "Humidity_Current=\n\n[WaterSilo1]\nTemperature=15.0\n")
                  .string();
        glo.parameters_ini_fn = fn_;
        glo.silo_to_bin = plantlib::SiloToBin{{{"Aggregate", 3}, 1}};
        tevo::tevo_set_written(start_);
        tevo::open_journal(journal_, "quick", true);
        before_ = glo.save_status.report();
        glo._run = true;
        worker_ = plantlib::start_thread("save_worker", tevo::tevo_run);
    }
    void TearDown() override {
        stop();
        tevo::close_journal();
        tevo::tevo_set_written(Record::object());
    }
    void stop() {
        glo._run = false;
        if (worker_.joinable()) worker_.join();
    }
    void save(const Record& values) {
        std::uint64_t n = glo.save_status.report().saves;
        glo.msg_queue.put(tevo::save_values_message(values));
        ASSERT_TRUE(eventually([&] { return glo.save_status.report().saves > n; }));
    }
    std::uint64_t failures() const { return glo.save_status.report().failures - before_.failures; }

    TempPlant plant_;
    LogCapture log_;
    std::string fn_;
    fs::path journal_ = plant_.path("log/tevo-changes.jsons");
    Record start_ = Record::parse(
        R"({"AggregateSilo3": {"Humidity_Theoretical": 4.0, "Humidity_Current": null}, "WaterSilo1": {"Temperature": 15.0}})");
    tevo::SaveReport before_;
    std::thread worker_;
};

TEST_F(SaveWorkerJournal, EachSaveJournalsExactlyTheValuesItChangedWithOldAndNew) {
    plant_.mkdir("log");
    Record one = start_;
    one["AggregateSilo3"]["Humidity_Theoretical"] = 4.5;  // changed
    one["WaterSilo1"]["Temperature"] = 15;                // the same value: 15 is 15.0
    save(one);
    save(one);  // nothing changed: nothing journaled
    Record two = one;
    two["AggregateSilo3"]["Humidity_Current"] = 3.0;  // absent before
    two["WaterSilo1"]["Density_Current"] = 1.01;      // a new parameter
    two["Mixer1"] = Record::parse(R"({"Mixing_Time": 90})");
    two["WaterSilo1"].erase("Temperature");  // dropped from the set: no change the operator made
    save(two);
    stop();
    EXPECT_THAT(journaled(journal_, "quick", tevo::host_name()),
                ElementsAre("AggregateSilo3.Humidity_Theoretical 4.0 -> 4.5",
                            "AggregateSilo3.Humidity_Current null -> 3.0", "WaterSilo1.Density_Current null -> 1.01",
                            "Mixer1.Mixing_Time null -> 90"));
    // The index follows the saves.
    std::optional<Record> last = tevo::last_change("AggregateSilo3", "Humidity_Theoretical");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->at("new"), 4.5);
    EXPECT_NEAR(last->at("t").get<double>(), plantlib::journal_now(), 60);
    EXPECT_FALSE(tevo::last_change("AggregateSilo3", "Humidity_Missing"));
}

TEST_F(SaveWorkerJournal, AFailedSaveJournalsNothingAndTheNextComparesWithTheLastWrittenSet) {
    plant_.mkdir("log");
    fs::rename(plant_.path("set"), plant_.path("set.away"));
    plant_.mkdir("set");
    Record failed = start_;
    failed["AggregateSilo3"]["Humidity_Theoretical"] = 9.0;
    save(failed);
    EXPECT_EQ(failures(), 1u);
    EXPECT_FALSE(fs::exists(journal_));
    fs::remove(plant_.path("set"));
    fs::rename(plant_.path("set.away"), plant_.path("set"));
    Record next = start_;
    next["AggregateSilo3"]["Humidity_Theoretical"] = 5.0;
    save(next);
    stop();
    EXPECT_THAT(journaled(journal_, "quick", tevo::host_name()),
                ElementsAre("AggregateSilo3.Humidity_Theoretical 4.0 -> 5.0"));
}

TEST_F(SaveWorkerJournal, AJournalThatCannotBeWrittenIsAnErrorAndTheSaveStands) {
    // No log folder: the journal cannot be created.
    Record one = start_;
    one["AggregateSilo3"]["Humidity_Theoretical"] = 4.5;
    save(one);
    stop();
    EXPECT_EQ(failures(), 0u);
    EXPECT_TRUE(glo.save_status.report().last_ok);
    EXPECT_THAT(plant_.read("set/parameters.ini"), HasSubstr("Humidity_Theoretical=4.5"));
    EXPECT_EQ(log_.count("ERROR: cannot write the change journal, the save stands"), 1u);
}

TEST(Journal, TheIndexIsReadAtStartAndAJournalThatIsNoFileTurnsTheDisplayOffWithOneWarning) {
    TempPlant dir;
    const fs::path fn = dir.write("j.jsons",
                                  "{\"t\": 10, \"mode\": \"web\", \"station\": \"a:1\", \"node\": \"AggregateSilo1\", "
                                  "\"parameter\": \"humidity_theoretical\", \"old\": 1, \"new\": 2}\n"
                                  "{\"t\": 20, \"mode\": \"web\", \"station\": \"a:1\", \"node\": \"AggregateSilo1\", "
                                  "\"parameter\": \"humidity_theoretical\", \"old\": 2, \"new\": 3}\n{\"t\": 30, \"mo");
    {
        LogCapture log;
        tevo::open_journal(fn, "web", true);
        EXPECT_TRUE(tevo::last_changes_shown());
        ASSERT_TRUE(tevo::last_change("AggregateSilo1", "humidity_theoretical"));
        EXPECT_EQ(tevo::last_change("AggregateSilo1", "humidity_theoretical")->at("t"), 20);
        EXPECT_EQ(log.count("WARNING: change journal: damaged line passed over"), 1u);
        // The next append starts on a line of its own, and the route's readers see it.
        tevo::journal_web_change("[::1]:5000", "AggregateSilo1", "humidity_theoretical", 3, 4.5);
        std::vector<Record> newest = tevo::journal_records({}, 2);
        ASSERT_EQ(newest.size(), 2u);
        EXPECT_EQ(newest[0].at("station"), "[::1]:5000");
        EXPECT_EQ(newest[1].at("t"), 20);
        EXPECT_EQ(tevo::last_changes({}, 100).size(), 1u);
    }
    {
        LogCapture log;
        tevo::open_journal(dir.root(), "web", true);
        EXPECT_FALSE(tevo::last_changes_shown());
        EXPECT_FALSE(tevo::last_change("AggregateSilo1", "humidity_theoretical"));
        EXPECT_EQ(log.count("WARNING: change journal " + dir.root().string() + " is no file"), 1u);
        EXPECT_EQ(log.messages().size(), 1u);
        // Saves go on; the journal's failure is theirs to log.
        tevo::journal_web_change("[::1]:5000", "AggregateSilo1", "humidity_theoretical", 3, 4.5);
        EXPECT_EQ(log.count("ERROR: cannot write the change journal"), 1u);
    }
    {
        // A journal not there yet: an empty index, nothing said.
        LogCapture log;
        tevo::open_journal(dir.path("none.jsons"), "quick", true);
        EXPECT_TRUE(tevo::last_changes_shown());
        EXPECT_EQ(log.messages().size(), 0u);
    }
    tevo::close_journal();
}

// One journal serves two copies of a plant on one computer: each record names its parameter
// file, and a plant's marks and readers take its own records and those that name no file.
TEST(Journal, TwoPlantCopiesSeeOnlyTheirOwnRecords) {
    TempPlant dir;
    const fs::path a = dir.write("a/set/parameters.ini", "[General]\nChanges=1\n\n[AggregateSilo1]\nHumidity_Theoretical=4.0\n");
    const fs::path b = dir.write("b/set/parameters.ini", "[General]\nChanges=1\n\n[AggregateSilo1]\nHumidity_Theoretical=4.0\n");
    const fs::path journal = dir.path("log/tevo-changes.jsons");
    dir.mkdir("log");
    const std::string file_a = plantlib::journal_file_name(a), file_b = plantlib::journal_file_name(b);
    EXPECT_EQ(file_a, plantlib::journal_file_name(dir.path("b/../a/set/./parameters.ini")));
    EXPECT_TRUE(fs::path(file_a).is_absolute());
    plantlib::append_changes(journal, {
        plantlib::change_record(100, "editor", "pc", "AggregateSilo1", "Humidity_Theoretical", 3.0, 4.0),  // before files
        plantlib::change_record(200, "editor", "pc", "AggregateSilo1", "Humidity_Theoretical", 4.0, 5.0, file_b),
    });
    tevo::open_journal(journal, "quick", true, a);
    // b's change is no change of a's value: the unnamed record is a's last.
    ASSERT_TRUE(tevo::last_change("AggregateSilo1", "Humidity_Theoretical"));
    EXPECT_EQ(tevo::last_change("AggregateSilo1", "Humidity_Theoretical")->at("new"), 4.0);
    tevo::journal_web_change("10.0.0.1:5000", "AggregateSilo1", "Humidity_Theoretical", 4.0, 4.5);
    EXPECT_EQ(tevo::last_change("AggregateSilo1", "Humidity_Theoretical")->value("file", ""), file_a);
    auto news = [](const std::vector<Record>& records) {
        std::vector<double> out;
        for (const Record& r : records) out.push_back(r.at("new").get<double>());
        return out;
    };
    EXPECT_THAT(news(tevo::journal_records({}, 10)), ElementsAre(4.5, 4.0));
    EXPECT_THAT(news(tevo::last_changes({}, 10)), ElementsAre(4.5));
    plantlib::ChangeFilter only_b;
    only_b.file = file_b;
    EXPECT_THAT(news(tevo::journal_records(only_b, 10)), ElementsAre(5.0, 4.0));
    tevo::close_journal();

    // plantctl changes --file, by any name of the file.
    testing_support::RunResult r = testing_support::run_program(
        PLANTCTL_BINARY, {"changes", "--file", (dir.path("b/set/../set/parameters.ini")).string(), journal.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_THAT(lines[0], HasSubstr("\"new\": 4.0}"));
    EXPECT_THAT(lines[1], HasSubstr("\"file\": \"" + file_b + "\"}"));
}

TEST(Journal, StationsAndTheChangedText) {
    EXPECT_EQ(tevo::station_of("::ffff:192.168.1.7", 50312), "192.168.1.7:50312");
    EXPECT_EQ(tevo::station_of("192.168.1.7", 80), "192.168.1.7:80");
    EXPECT_EQ(tevo::station_of("::1", 4000), "[::1]:4000");
    EXPECT_EQ(tevo::station_of("fe80::1", 4000), "[fe80::1]:4000");
    EXPECT_EQ(tevo::changed_text(1766554800.5), "changed 24.12. 06:40");
    EXPECT_EQ(tevo::changed_text(1782887400), "changed 01.07. 08:30");
    TempPlant dir;
    plantlib::captions::init(dir.write("tevo.ini", "[Captions]\nChanged=zm\xECn\xECno\n"));
    EXPECT_EQ(tevo::changed_text(1766554800.5), "zm\xC4\x9Bn\xC4\x9Bno 24.12. 06:40");
    plantlib::captions::init(dir.path("none.ini"));
}

}  // namespace
