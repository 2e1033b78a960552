// The change journal in plantlib: appends that survive a cut-off last line, the tolerant reader,
// filters, the newest records and the index of last changes; the plant clock's reading of an
// instant; and plantctl changes on the real binary.
#include "plantlib/plant/change_journal.h"
#include "plantlib/records/plant_time.h"
#include "plantlib/system/threads.h"

#include "log_capture.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using plantlib::Record;
using testing::ElementsAre;
using testing::HasSubstr;
using namespace testing_support;

namespace {

Record change(double t, const char* node, const char* parameter, Record old_v, Record new_v,
              const char* station = "plant-pc") {
    return plantlib::change_record(t, "quick", station, node, parameter, old_v, new_v);
}

std::vector<double> times_of(plantlib::RecordStream s) {
    std::vector<double> out;
    while (std::optional<Record> r = s.next()) out.push_back(r->at("t").get<double>());
    return out;
}

TEST(ChangeJournal, AppendsOneLinePerRecordInTheStreamFormWithTheFieldsInOrder) {
    TempPlant dir;
    const auto fn = dir.path("tevo-changes.jsons");
    plantlib::append_changes(fn, {change(1766554800.5, "AggregateSilo1", "Humidity_Theoretical", 4.5, 5.0),
                                  change(1766554800.5, "WaterSilo1", "Temperature", nullptr, 12)});
    plantlib::append_changes(fn, {});
    plantlib::append_changes(fn, {plantlib::change_record(1766555000, "web", "[::1]:4000", "Mixer1", "note",
                                                          "st\xc5\x99\x65\x64", nullptr)});
    EXPECT_EQ(dir.read("tevo-changes.jsons"), testing_support::host_lines(
              "{\"t\": 1766554800.5, \"mode\": \"quick\", \"station\": \"plant-pc\", \"node\": \"AggregateSilo1\", "
              "\"parameter\": \"Humidity_Theoretical\", \"old\": 4.5, \"new\": 5.0}\n"
              "{\"t\": 1766554800.5, \"mode\": \"quick\", \"station\": \"plant-pc\", \"node\": \"WaterSilo1\", "
              "\"parameter\": \"Temperature\", \"old\": null, \"new\": 12}\n"
              "{\"t\": 1766555000.0, \"mode\": \"web\", \"station\": \"[::1]:4000\", \"node\": \"Mixer1\", "
              "\"parameter\": \"note\", \"old\": \"st\\u0159ed\", \"new\": null}\n"));
}

TEST(ChangeJournal, ATornLastLineIsPassedOverWithAWarningAndTheNextAppendStartsOnANewLine) {
    TempPlant dir;
    const auto fn = dir.path("j.jsons");
    plantlib::append_changes(fn, {change(10, "AggregateSilo1", "Humidity_Theoretical", 4.5, 5.0)});
    // A power cut in the middle of the next append.
    dir.write("j.jsons", dir.read("j.jsons") + "{\"t\": 20, \"mode\": \"quick\", \"station\": \"pl");
    plantlib::append_changes(fn, {change(30, "AggregateSilo2", "Humidity_Theoretical", 3, 4)});

    LogCapture log;
    EXPECT_THAT(times_of(plantlib::read_change_journal(fn)), ElementsAre(10, 30));
    EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("WARNING: change journal: damaged line passed over: no whole "
                                                      "JSON object in " + fn.string() + ", line 2")));
}

// tevo journals its operators' changes while plantctl import journals a whole file's: neither
// append may land inside the other's lines.
TEST(ChangeJournal, AppendsAtTheSameMomentKeepEveryLineWhole) {
    TempPlant dir;
    const auto fn = dir.path("tevo-changes.jsons");
    constexpr int BATCHES = 60, RECORDS = 400;
    std::vector<std::thread> writers;
    for (const char* mode : {"import", "quick"})
        writers.push_back(plantlib::start_thread("journal writer", [&fn, mode] {
            for (int b = 0; b < BATCHES; ++b) {
                std::vector<Record> batch;
                for (int i = 0; i < RECORDS; ++i)
                    batch.push_back(plantlib::change_record(b * RECORDS + i, mode, "plant-pc", "AggregateSilo1",
                                                            "Humidity_Theoretical", 4.5, 5.0));
                plantlib::append_changes(fn, batch);
            }
        }));
    for (std::thread& t : writers) t.join();
    LogCapture log;
    EXPECT_EQ(times_of(plantlib::read_change_journal(fn)).size(), 2u * BATCHES * RECORDS);
    EXPECT_THAT(log.messages(), ElementsAre());
}

TEST(ChangeJournal, DamagedLinesAnywhereArePassedOverAndNamedTheRestIsRead) {
    TempPlant dir;
    const auto fn = dir.write("j.jsons",
                              "{\"t\": 1, \"mode\": \"web\", \"station\": \"a:1\", \"node\": \"N\", \"parameter\": \"p\", "
                              "\"old\": 1, \"new\": 2}\n"
                              "{\"t\": 2, \"mode\": \"web\", \"x\": }\n"
                              "\n"
                              "{\"t\": 3, \"mode\": \"w\xff\"}\n"
                              "{\"t\": 4, \"mode\": \"web\"}\n"
                              "{\"t\": 5, \"mode\": \"web\", \"station\": \"a:1\", \"node\": \"N\", \"parameter\": \"p\", "
                              "\"old\": 2, \"new\": 3}\r\n");
    LogCapture log;
    EXPECT_THAT(times_of(plantlib::read_change_journal(fn)), ElementsAre(1, 5));
    EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("not JSON in " + fn.string() + ", line 2"),
                                            HasSubstr("not UTF-8 in " + fn.string() + ", line 4"),
                                            HasSubstr("record 2 passed over: not a change record")));
}

TEST(ChangeJournal, AJournalThatCannotBeWrittenIsAFailureThatNamesIt) {
    TempPlant dir;
    dir.mkdir("folder");
    EXPECT_THROW(plantlib::append_changes(dir.path("folder"), {change(1, "N", "p", 1, 2)}),
                 plantlib::ChangeJournalFileError);
    try {
        plantlib::append_changes(dir.path("missing/j.jsons"), {change(1, "N", "p", 1, 2)});
        ADD_FAILURE() << "no failure";
    } catch (const plantlib::ChangeJournalFileError& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot append to " + dir.path("missing/j.jsons").string()));
    }
    // A pipe that nobody reads took a save's records until its buffer was full, then held the
    // save for ever; reading it for /changes waited for a writer for ever.
    const std::string pipe = dir.path("pipe.jsons").string();
    if (!testing_support::make_fifo(pipe)) return;  // no named pipes on Windows
    std::vector<Record> many(1000, change(1, "N", "p", 1, 2));
    try {
        plantlib::append_changes(pipe, many);
        ADD_FAILURE() << "no failure";
    } catch (const plantlib::ChangeJournalFileError& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot append to " + pipe + ": no file"));
    }
    EXPECT_THROW(plantlib::newest_changes_in(pipe, {}, 10), plantlib::ChangeJournalFileError);
}

// A link at the journal's name, dangling or not, is refused: tevo runs as root on some plants,
// and the link could point at any file of the system.
TEST(ChangeJournal, ALinkAtTheJournalsNameIsRefusedAndWhatItPointsAtStaysUntouched) {
    if (!testing_support::can_make_links()) GTEST_SKIP() << "needs symbolic links, which this runtime cannot make";
    TempPlant dir;
    dir.write("passwd", "root:x:0:0\n");
    std::filesystem::create_symlink(dir.path("passwd"), dir.path("tevo-changes.jsons"));
    std::filesystem::create_symlink(dir.path("nowhere"), dir.path("dangling.jsons"));
    for (const char* name : {"tevo-changes.jsons", "dangling.jsons"}) {
        SCOPED_TRACE(name);
        try {
            plantlib::append_changes(dir.path(name), {change(1, "N", "p", 1, 2)});
            ADD_FAILURE() << "no failure";
        } catch (const plantlib::ChangeJournalFileError& e) {
            EXPECT_THAT(e.what(), HasSubstr("cannot append to " + dir.path(name).string() + ": a link, not a file"));
        }
    }
    EXPECT_EQ(dir.read("passwd"), "root:x:0:0\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path("nowhere")));
}

TEST(ChangeJournal, FiltersTakeBoundsNodesAndParametersAndLookAtEveryRecord) {
    // The clock was set back between the second and the third save.
    std::vector<Record> journal = {change(10, "A", "x", 1, 2), change(20, "B", "x", 1, 2), change(15, "A", "y", 1, 2),
                                   change(30, "A", "x", 2, 3)};
    struct Case {
        plantlib::ChangeFilter filter;
        std::vector<double> times;
    } cases[] = {
        {{}, {10, 20, 15, 30}},
        {{12.0, 20.0, std::nullopt, std::nullopt}, {20, 15}},
        {{std::nullopt, std::nullopt, "A", std::nullopt}, {10, 15, 30}},
        {{std::nullopt, std::nullopt, "A", "x"}, {10, 30}},
        {{30.0, 30.0, std::nullopt, "x"}, {30}},
        {{std::nullopt, std::nullopt, "C", std::nullopt}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(times_of(plantlib::filter_changes(plantlib::records_of(journal), c.filter)), c.times);
    }
    auto newest = [&](std::size_t limit, plantlib::ChangeFilter f = {}) {
        std::vector<double> out;
        for (const Record& r : plantlib::newest_changes(plantlib::records_of(journal), f, limit))
            out.push_back(r.at("t").get<double>());
        return out;
    };
    EXPECT_THAT(newest(100), ElementsAre(30, 15, 20, 10));
    EXPECT_THAT(newest(2), ElementsAre(30, 15));
    EXPECT_THAT(newest(0), ElementsAre());
    EXPECT_THAT(newest(5, {std::nullopt, std::nullopt, "A", "x"}), ElementsAre(30, 10));
}

TEST(ChangeJournal, TheNewestRecordsReadBackwardsFromTheFileAreThoseOfTheForwardPass) {
    TempPlant dir;
    // Far more than one block of the backward reader, a damaged line inside, CR LF line ends on
    // some lines and a torn last line; lines longer than any record first and inside.
    std::string text = std::string(2 << 20, 'x') + "\n";
    for (int i = 0; i < 3000; ++i) {
        text += plantlib::jsons_line(change(i, i % 7 == 0 ? "A" : "B", i % 2 ? "x" : "y", i, i + 1)) +
                (i % 5 == 0 ? "\r\n" : "\n");
        if (i == 1500) text += "{\"t\": 1500.5, \"mo\n";
        // Bytes without a line end that a fault left, longer than any record.
        if (i == 2500) text += std::string(3 << 20, '\0') + "\n";
    }
    text += "{\"t\": 9999, \"mode\": \"qu";
    const auto fn = dir.write("j.jsons", text);
    LogCapture log;
    struct Case {
        plantlib::ChangeFilter filter;
        std::size_t limit;
    } cases[] = {
        {{}, 100}, {{}, 1}, {{}, 600}, {{}, 5000}, {{std::nullopt, std::nullopt, "A", std::nullopt}, 300},
        {{1000.0, 1600.0, "A", "x"}, 100}, {{}, 0}, {{std::nullopt, std::nullopt, "C", std::nullopt}, 10},
    };
    for (const Case& c : cases) {
        std::vector<Record> backwards = plantlib::newest_changes_in(fn, c.filter, c.limit);
        EXPECT_EQ(backwards, plantlib::newest_changes(plantlib::read_change_journal(fn), c.filter, c.limit))
            << c.limit;
    }
    EXPECT_EQ(plantlib::newest_changes_in(fn, {}, 5000).size(), 3000u);
    EXPECT_EQ(plantlib::newest_changes_in(dir.path("none.jsons"), {}, 10).size(), 0u);
    EXPECT_THROW(plantlib::newest_changes_in(dir.root(), {}, 10), plantlib::ChangeJournalFileError);
}

TEST(ChangeJournal, TheIndexKeepsTheLastAppendedChangeOfEveryValue) {
    plantlib::LastChanges index;
    EXPECT_EQ(plantlib::take_all(index, plantlib::records_of({change(10, "A", "x", 1, 2), change(20, "B", "x", 1, 2),
                                                             change(5, "A", "x", 2, 7), change(20, "A", "y", 0, 1)})),
              4u);
    EXPECT_EQ(index.size(), 3u);
    ASSERT_TRUE(index.last("A", "x"));
    EXPECT_EQ(index.last("A", "x")->at("new"), 7);  // appended last, though its clock was behind
    EXPECT_FALSE(index.last("A", "z"));
    EXPECT_FALSE(index.last("Ax", ""));
    std::vector<std::string> order;
    for (const Record& r : index.newest_first()) order.push_back(r.at("node").get<std::string>() + "." +
                                                                 r.at("parameter").get<std::string>());
    EXPECT_THAT(order, ElementsAre("A.y", "B.x", "A.x"));  // same time: the later take first
}

TEST(PlantTime, ReadsTheWallClockOfAnInstantInBothSeasonsAndAroundTheChanges) {
    struct Case {
        double t;
        const char* shown;
    } cases[] = {
        {1766554800.9, "2025-12-24 06:40:00"},  // winter, UTC+1; the fraction is cut off
        {1782887400, "2026-07-01 08:30:00"},    // summer, UTC+2
        {1774745999, "2026-03-29 01:59:59"},    // the last second of winter time
        {1774746000, "2026-03-29 03:00:00"},    // the clock jumps
        {1792890000, "2026-10-25 02:00:00"},    // the repeated hour, second pass
        {2224706400, "2040-07-01 00:00:00"},    // past the database's explicit changes
        {0, "1970-01-01 01:00:00"},
    };
    for (const Case& c : cases) {
        plantlib::PlantWallClock w = plantlib::plant_wall_clock_of(c.t);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", w.year, w.month, w.day, w.hour, w.minute,
                      w.second);
        EXPECT_EQ(std::string(buf), c.shown) << c.t;
        // Back again, where the reading is not in the repeated hour.
        if (std::string(c.shown).find("2026-10-25 02") == std::string::npos)
            EXPECT_EQ(plantlib::plant_wall_clock_to_unix(w.year, w.month, w.day, w.hour, w.minute, w.second),
                      static_cast<long long>(c.t));
    }
}

// ---- plantctl changes ----

const char* const JOURNAL =
    "{\"t\": 1766554800.5, \"mode\": \"quick\", \"station\": \"plant-pc\", \"node\": \"AggregateSilo1\", "
    "\"parameter\": \"Humidity_Theoretical\", \"old\": 4.5, \"new\": 5.0}\n"
    "{\"t\": 1766555400, \"mode\": \"web\", \"station\": \"192.168.1.7:50312\", \"node\": \"AggregateSilo1\", "
    "\"parameter\": \"humidity_theoretical\", \"old\": 4.5, \"new\": 6.25}\n"
    "{\"t\": 1782887400, \"mode\": \"editor\", \"station\": \"plant-pc\", \"node\": \"WaterSilo1\", "
    "\"parameter\": \"Temperature\", \"old\": null, \"new\": 12}\n"
    "{\"t\": 1782887500, \"mode\": \"web\", \"sta";

RunResult plantctl(const std::vector<std::string>& args) { return run_program(PLANTCTL_BINARY, args); }

TEST(PlantctlChanges, FiltersByTimeNodeAndParameterAndPrintsJsonLines) {
    TempPlant dir;
    const std::string fn = dir.write("tevo-changes.jsons", JOURNAL).string();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> nodes_and_times;
    } cases[] = {
        {{}, {"AggregateSilo1 1766554800.5", "AggregateSilo1 1766555400", "WaterSilo1 1782887400"}},
        {{"--since", "24.12.2025 06:45"}, {"AggregateSilo1 1766555400", "WaterSilo1 1782887400"}},
        {{"--since", "24.12.2025 06:40", "--till", "24.12.2025 06:50:00"},
         {"AggregateSilo1 1766554800.5", "AggregateSilo1 1766555400"}},
        {{"--till", "1766554800.5"}, {"AggregateSilo1 1766554800.5"}},
        {{"--node", "WaterSilo1"}, {"WaterSilo1 1782887400"}},
        {{"--parameter", "humidity_theoretical"}, {"AggregateSilo1 1766555400"}},
        {{"--since", "01.07.2026 8:30"}, {"WaterSilo1 1782887400"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"changes"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(fn);
        RunResult r = plantctl(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> got;
        for (std::size_t pos = 0; pos < r.out.size();) {
            std::size_t end = r.out.find('\n', pos);
            Record rec = Record::parse(r.out.substr(pos, end - pos));
            got.push_back(rec.at("node").get<std::string>() + " " + rec.at("t").dump());
            pos = end + 1;
        }
        EXPECT_EQ(got, c.nodes_and_times) << testing::PrintToString(c.args);
        EXPECT_THAT(r.err, HasSubstr("WARNING: change journal: damaged line passed over: no whole JSON object in " +
                                     fn + ", line 4"));
    }
    // The lines are the journal's own.
    RunResult one = plantctl({"changes", "--node", "WaterSilo1", fn});
    EXPECT_EQ(one.out, testing_support::host_lines(
                           "{\"t\": 1782887400, \"mode\": \"editor\", \"station\": \"plant-pc\", \"node\": \"WaterSilo1\", "
                           "\"parameter\": \"Temperature\", \"old\": null, \"new\": 12}\n"));
}

TEST(PlantctlChanges, PrintsAnAlignedTableWithThePlantsLocalTimes) {
    TempPlant dir;
    // A list value, as the web mode journals the dosing phases.
    const std::string phases = "{\"t\": 1766554000, \"mode\": \"web\", \"station\": \"192.168.1.7:50312\", "
                               "\"node\": \"Mixer1\", \"parameter\": \"water_dosing_phases\", \"old\": [60, 30, 10], "
                               "\"new\": [50, 40, 10]}\n";
    const std::string fn = dir.write("tevo-changes.jsons", phases + JOURNAL).string();
    RunResult r = plantctl({"changes", "--table", fn});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, testing_support::host_lines(
              "time                 mode    station            node            parameter                    old         new\n"
              "24.12.2025 06:26:40  web     192.168.1.7:50312  Mixer1          water_dosing_phases   [60,30,10]  [50,40,10]\n"
              "24.12.2025 06:40:00  quick   plant-pc           AggregateSilo1  Humidity_Theoretical         4.5         5.0\n"
              "24.12.2025 06:50:00  web     192.168.1.7:50312  AggregateSilo1  humidity_theoretical         4.5        6.25\n"
              "01.07.2026 08:30:00  editor  plant-pc           WaterSilo1      Temperature                    -          12\n"));
}

TEST(PlantctlChanges, RefusesTimesItCannotReadAndJournalsItCannotOpen) {
    TempPlant dir;
    const std::string fn = dir.write("tevo-changes.jsons", JOURNAL).string();
    const std::vector<std::string> bad[] = {
        {"changes", "--since", "yesterday", fn},
        {"changes", "--till", "31.2.2026 06:40", fn},
        {"changes", "--since", "24.12.2026", fn},
        {"changes", dir.path("missing.jsons").string()},
        {"changes", dir.root().string()},
    };
    for (const auto& args : bad) {
        RunResult r = plantctl(args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_THAT(r.err, HasSubstr("plantctl: ")) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
