// plantctl's own manners, run as a technician runs it: the version, the help, usage errors and
// failures that say which file they concern.
#include "plantlib/system/features.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using namespace testing_support;

namespace {

RunResult plantctl(const std::vector<std::string>& args) { return run_program(PLANTCTL_BINARY, args); }

TEST(Plantctl, ShowsTheVersionOfThePlantSoftware) {
    const RunResult tevo = run_program(TEVO_BINARY, {"--version"});
    for (const char* option : {"--version", "-V"}) {
        SCOPED_TRACE(option);
        RunResult r = plantctl({option});
        EXPECT_EQ(r.status, 0);
        // A build without xz or MQTT says so on a line of its own after the version.
        const std::string version = host_lines("7.2\n");
        const std::string without_mqtt = plantlib::HAVE_MQTT ? "" : host_lines(std::string(plantlib::WITHOUT_MQTT) + "\n");
        EXPECT_EQ(r.out, (plantlib::HAVE_XZ ? version : version + host_lines(std::string(plantlib::WITHOUT_XZ) + "\n")) +
                             without_mqtt);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(tevo.out, version + without_mqtt) << "tevo and plantctl are released together";
    }
}

TEST(Plantctl, UsageErrorsBeginWithTheProgramsNameAndShowTheUsage) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* usage;  // a line of the usage shown after the reason
        const char* reason;  // the first line: what is wrong
    };
    const Case cases[] = {
        {"nothing", {}, "plantctl SUBCOMMAND --help", "plantctl: no subcommand given"},
        {"unknown subcommand", {"upgrade"}, "plantctl SUBCOMMAND --help", "plantctl: unknown subcommand upgrade"},
        {"shortened subcommand", {"inv"}, "plantctl SUBCOMMAND --help", "plantctl: unknown subcommand inv; did you mean inventory?"},
        {"unknown option", {"--bogus"}, "plantctl SUBCOMMAND --help", "plantctl: unknown subcommand --bogus"},
        {"version with an argument", {"--version", "ini"}, "plantctl --version", "plantctl: --version takes no arguments"},
        {"subcommand without its arguments", {"ini"}, "plantctl ini check FILE", "plantctl: ini: arguments missing or out of place"},
        {"missing file argument", {"ini", "check"}, "plantctl ini check FILE", "plantctl: ini: arguments missing or out of place"},
        {"unknown action", {"ini", "fix", "x.ini"}, "plantctl ini check FILE", "plantctl: ini: arguments missing or out of place"},
        {"one file too many", {"ini", "check", "a.ini", "b.ini"}, "plantctl ini check FILE", "plantctl: ini: more arguments than the usage takes"},
        {"unknown option of a subcommand", {"params", "parameters.ini", "--bogus"}, "plantctl params [FILE]", "plantctl: params: unknown option --bogus"},
        {"misspelt option", {"stream", "--sice", "1", "a.jsons"}, "plantctl stream [--since T]", "plantctl: stream: unknown option --sice; did you mean --since?"},
        {"option without its value", {"stream", "a.jsons", "--till"}, "plantctl stream [--since T]", "plantctl: stream: --till needs a value"},
        {"value on a flag", {"stream", "--strict=yes", "a.jsons"}, "plantctl stream [--since T]", "plantctl: stream: --strict takes no value"},
        {"option twice", {"export", "--format", "csv", "--format=json"}, "plantctl export [options]", "plantctl: export: --format given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = plantctl(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        std::string reason = r.err.substr(0, r.err.find('\n'));
        if (!reason.empty() && reason.back() == '\r') reason.pop_back();  // the host's line end
        EXPECT_EQ(reason, c.reason);
        EXPECT_THAT(r.err, HasSubstr(c.usage));
    }
}

TEST(Plantctl, HelpListsTheSubcommandsThatExist) {
    RunResult help = plantctl({"--help"});
    EXPECT_EQ(help.status, 0);
    std::erase(help.out, '\r');  // the lines as read, whatever this system's line end
    std::istringstream lines(help.out.substr(help.out.find("Subcommands:\n") + 13));
    std::vector<std::string> listed;
    for (std::string line; std::getline(lines, line) && line.starts_with("  ");)
        listed.push_back(line.substr(2, line.find(' ', 2) - 2));
    EXPECT_THAT(listed, testing::IsSupersetOf({"hjson", "ini", "inventory", "migrate", "params", "placements", "structure"}));
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    for (const std::string& name : listed) {
        SCOPED_TRACE(name);
        RunResult r = plantctl({name, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_THAT(r.out, HasSubstr("plantctl " + name));
    }
}

TEST(Plantctl, EveryFailureNamesItsFile) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // "{}" stands for the file
        std::string bytes;
    };
    const Case cases[] = {
        {"structure that is no map", {"structure", "{}"}, "[1, 2]\n"},
        {"structure node that is no map", {"structure", "{}"}, "{AggregateSilo1: 5}\n"},
        {"broken Hjson", {"hjson", "{}"}, "{a: 1\n"},
        {"parameter that is no number", {"params", "{}"}, "[AggregateSilo1]\r\nHumidity_Theoretical=abc\r\n"},
        {"base.ini without its sections", {"inventory", "--base-ini", "{}"}, "[General]\r\n"},
        {"placement file with a line without a delimiter", {"placements", "{}"}, "[Silo1]\r\nName\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPlant plant;
        const std::string fn = plant.write("plant file", c.bytes).string();
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "{}") a = fn;
        RunResult r = plantctl(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("plantctl: "));
        EXPECT_THAT(r.err, HasSubstr(fn));
    }
}

}  // namespace
