// plantctl record and plantctl records, run as a technician runs them on exchange files.
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using testing::HasSubstr;
using testing::StartsWith;
using namespace testing_support;

namespace {

const char* const EXCHANGE =
    "[Order]\r\nID=7\r\nDate=05.03.2024\r\nTime=7:30\r\nUser=Jan \x8a\x9d" "astn\xfd\r\n\r\n"
    "[Batch_Request]\r\nID=7\r\nCement1_Weight=300\r\nAggregate10_Weight=20\r\nAggregate2_Weight=1200,5\r\n"
    "Water_Corection=3,5\r\n\r\n"
    "[Batch_Request2]\r\nID=8\r\n";

TEST(PlantctlRecord, PrintsEachKindAsItsReaderGivesIt) {
    TempPlant plant;
    std::string fn = plant.write("man_ctr/exchange.ini", EXCHANGE).string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {"order, code page 1250 to UTF-8", {"record", "order", fn},
         R"({"ID":7,"Date":"05.03.2024","Time":"7:30","User":"Jan Šťastný","t":1709620200.0})"},
        {"batch request with materials and the old key",
         {"record", "batch_request", fn},
         R"({"ID":7,"Water_Correction":3.5,"materials":[{"Weight":1200.5,"_k_orig":"Aggregate2","_type":"Aggregate"},)"
         R"({"Weight":20.0,"_k_orig":"Aggregate10","_type":"Aggregate"},)"
         R"({"Weight":300.0,"_k_orig":"Cement1","_type":"Cement"}],"t":null})"},
        {"another section", {"record", "batch_request", fn, "--section", "Batch_Request2"},
         R"({"ID":8,"materials":[],"t":null})"},
        {"a kind the file lacks", {"record", "interruption", fn}, "null"},
        {"a section the file lacks", {"record", "order", fn, "--section", "Order9"}, "null"},
        {"all production records", {"records", fn},
         R"({"Order":{"ID":7,"Date":"05.03.2024","Time":"7:30","User":"Jan Šťastný","t":1709620200.0},)"
         R"("Batch_Request":{"ID":7,"Water_Correction":3.5,"materials":[{"Weight":1200.5,"_k_orig":"Aggregate2",)"
         R"("_type":"Aggregate"},{"Weight":20.0,"_k_orig":"Aggregate10","_type":"Aggregate"},)"
         R"({"Weight":300.0,"_k_orig":"Cement1","_type":"Cement"}],"t":null}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = plantctl(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, testing_support::host_lines(std::string(c.out) + "\n"));
        EXPECT_EQ(r.err, "");
    }
    RunResult empty = plantctl({"records", plant.write("empty.ini", "").string()});
    EXPECT_EQ(empty.out, testing_support::host_lines("{}\n"));
}

TEST(PlantctlRecord, BadFilesFailInOneLineNamingFileFieldAndValue) {
    TempPlant plant;
    struct Case {
        const char* name;
        const char* kind;  // nullptr: plantctl records
        const char* bytes;
        std::vector<std::string> in_message;
    } cases[] = {
        {"whole-number field holding 1,5", "batch_request", "[Batch_Request]\r\nAggregate1_Bin=1,5\r\n",
         {"Aggregate1_Bin", "\"1,5\""}},
        {"Date off its pattern", "order", "[Order]\r\nDate=5.3.2024\r\nTime=7:30\r\n",
         {"Date \"5.3.2024\"", "DD.MM.YYYY H:mm"}},
        {"damaged file", nullptr, "[Order]\r\nID=1\r\nID=2\r\n", {"duplicate key ID", "line 3"}},
        {"bad value through records", nullptr, "[Batch_Evidence1]\r\nID=x\r\n", {"field ID", "\"x\""}},
        {"a value continued on a second line", "order", "[Order]\r\nID=1\r\n  2\r\n", {"field ID", "\"1\\x0a2\""}},
        {"a Time continued on a second line", "order", "[Order]\r\nDate=05.03.2024\r\nTime=7:30\r\n  later\r\n",
         {"Time \"7:30\\x0alater\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string fn = plant.write("bad.ini", c.bytes).string();
        RunResult r = c.kind ? plantctl({"record", c.kind, fn}) : plantctl({"records", fn});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("plantctl: "));
        EXPECT_THAT(r.err, HasSubstr(fn));
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
        for (const std::string& part : c.in_message) EXPECT_THAT(r.err, HasSubstr(part));
    }
}

TEST(PlantctlRecord, RefusesAPathWithoutAFileAndWrongUsage) {
    TempPlant plant;
    std::string missing = plant.path("missing.ini").string();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"record", "order", missing}, std::vector<std::string>{"records", missing}}) {
        RunResult r = plantctl(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("cannot open " + missing));
    }
    EXPECT_EQ(plantctl({"records", plant.root().string()}).status, 1);
    // Opening a pipe waits for a writer that never comes: it is refused before it is opened.
    std::string pipe = plant.path("pipe.ini").string();
    if (testing_support::make_fifo(pipe)) {  // Windows has no named pipes among its files
        for (const std::vector<std::string>& args : {std::vector<std::string>{"record", "order", pipe},
                                                     std::vector<std::string>{"records", pipe}}) {
            RunResult r = plantctl(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_THAT(r.err, HasSubstr(pipe + " is not a regular file"));
        }
    }
    std::string fn = plant.write("order.ini", "[Order]\r\nID=1\r\n").string();
    RunResult kind = plantctl({"record", "orders", fn});
    EXPECT_EQ(kind.status, 2);
    EXPECT_THAT(kind.err, HasSubstr("unknown record kind orders"));
    EXPECT_EQ(plantctl({"record", "order"}).status, 2);
    EXPECT_EQ(plantctl({"records"}).status, 2);
    RunResult help = plantctl({"record", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("plantctl record KIND FILE [--section NAME]"));
    EXPECT_THAT(plantctl({"--help"}).out, HasSubstr("records "));
}

// A fresh machine without the package tzdata, or with a broken zone file: the time stamp cannot
// be made, and the failure says why instead of the process aborting or guessing winter time.
TEST(PlantctlRecord, WithoutTheTimeZoneDatabaseATimeStampFailsClearly) {
    if (!testing_support::can_make_mount_namespaces() || !std::filesystem::is_directory("/usr/share/zoneinfo"))
        GTEST_SKIP() << "hiding the time-zone database needs root and unshare";
    TempPlant plant;
    std::string stamped = plant.write("stamped.ini", "[Order]\r\nDate=05.03.2024\r\nTime=7:30\r\n").string();
    std::string plain = plant.write("plain.ini", "[Order]\r\nID=1\r\n").string();
    const std::string hide = "mount -t tmpfs tevo-test /usr/share/zoneinfo";
    struct Case {
        const char* name;
        std::string setup;
        const char* in_message;
    } cases[] = {
        {"no database", hide, "cannot find the time zone Europe/Prague"},
        {"a zone file that is none",
         hide + " && mkdir /usr/share/zoneinfo/Europe && echo broken >/usr/share/zoneinfo/Europe/Prague",
         "is no time-zone file"},
    };
    auto run = [](const std::string& setup, const std::string& fn) {
        return run_program("unshare", {"-m", "--propagation", "private", "sh", "-c",
                                       setup + " && exec '" + PLANTCTL_BINARY + "' record order '" + fn + "'"});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = run(c.setup, stamped);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_THAT(r.err, StartsWith("plantctl: "));
        EXPECT_THAT(r.err, HasSubstr(c.in_message));
        EXPECT_THAT(r.err, HasSubstr("tzdata"));
        RunResult without_time = run(c.setup, plain);
        EXPECT_EQ(without_time.status, 0) << without_time.err;
        EXPECT_EQ(without_time.out, "{\"ID\":1,\"t\":null}\n");
    }
}

}  // namespace
