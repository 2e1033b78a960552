#include "app/command_line.h"

#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using namespace tevo;
using testing::HasSubstr;

namespace {

ParsedCommandLine parse(std::vector<const char*> args) {
    args.insert(args.begin(), "tevo");
    return parse_command_line(static_cast<int>(args.size()), args.data());
}

const char* const USAGE_SECTION = "Usage:\n  tevo [options]\n";

struct RefusedCase {
    const char* name;
    std::vector<const char*> args;
    const char* in_error;
};

const RefusedCase REFUSED[] = {
    {"unknown option", {"--bogus"}, "tevo: unknown option --bogus"},
    {"misspelt option", {"--plcement-ini", "p.ini"}, "tevo: unknown option --plcement-ini; did you mean --placement-ini?"},
    {"ambiguous prefix", {"--cap", "x"}, "tevo: --cap is ambiguous: --captions, --captions-json"},
    {"ambiguous prefix of two", {"--parameters", "x"}, "tevo: --parameters is ambiguous: --parameters-hjson, --parameters-ini"},
    {"option twice", {"--morva", "--morva"}, "tevo: --morva given twice"},
    {"path option twice", {"--config", "a", "--config=b"}, "tevo: --config given twice"},
    {"missing path", {"--config"}, "tevo: --config needs a value"},
    {"value on a flag", {"--morva=1"}, "tevo: --morva takes no value"},
    {"value on a shortened flag", {"--qui=yes"}, "tevo: --quick takes no value"},
    {"positional argument", {"plant"}, "tevo: unexpected argument plant"},
    {"short option", {"-q"}, "tevo: unknown option -q"},
};

TEST(CommandLine, RefusesEveryKindOfErrorWithStatusOneAndTheUsageSection) {
    for (const RefusedCase& c : REFUSED) {
        SCOPED_TRACE(c.name);
        ParsedCommandLine r = parse(c.args);
        EXPECT_FALSE(r.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // One error line, then the usage section, nothing else.
        std::size_t first_break = r.err.find('\n');
        ASSERT_NE(first_break, std::string::npos);
        EXPECT_EQ(r.err.substr(0, first_break), c.in_error);
        EXPECT_EQ(r.err.substr(first_break + 1), USAGE_SECTION);
    }
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
        std::string out;
    };
    const Case cases[] = {
        {"help", {"--help"}, std::string(USAGE) + HELP},
        {"short help", {"-h"}, std::string(USAGE) + HELP},
        {"help wins over an error", {"--bogus", "--cap", "--help"}, std::string(USAGE) + HELP},
        {"version", {"--version"}, "7.2\n"},
        {"version among options", {"--quick", "--version"}, "7.2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedCommandLine r = parse(c.args);
        EXPECT_FALSE(r.options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandLine, TakesPrefixesExactNamesAndBothPathForms) {
    ParsedCommandLine r = parse({"--quic", "--captions", "c.ini", "--plac=p.ini", "--captions-j", "c.json",
                                 "--struct", "s.hjson", "--parameters-i=", "--con", "=odd"});
    ASSERT_TRUE(r.options);
    const Options& o = *r.options;
    EXPECT_TRUE(o.quick);
    EXPECT_FALSE(o.morva);
    EXPECT_EQ(o.captions, "c.ini");  // the full name is not a prefix of --captions-json
    EXPECT_EQ(o.captions_json, "c.json");
    EXPECT_EQ(o.placement_ini, "p.ini");
    EXPECT_EQ(o.structure_hjson, "s.hjson");
    EXPECT_EQ(o.parameters_ini, "");  // an empty path after "=" is still a path
    EXPECT_EQ(o.config, "=odd");
    EXPECT_FALSE(o.base_ini);
    EXPECT_FALSE(o.parameters_hjson);
}

TEST(CommandLine, ArgsLineShowsEveryOption) {
    ParsedCommandLine r = parse({"--morva", "--base-ini", "../set/base.ini"});
    ASSERT_TRUE(r.options);
    std::string line = args_text(*r.options);
    EXPECT_THAT(line, HasSubstr("'--morva': true"));
    EXPECT_THAT(line, HasSubstr("'--quick': false"));
    EXPECT_THAT(line, HasSubstr("'--base-ini': '../set/base.ini'"));
    EXPECT_THAT(line, HasSubstr("'--captions': null"));
}

TEST(CommandLineBinary, PrintsUsageExactlyAndRefusesWithoutLogging) {
    testing_support::RunResult help = testing_support::run_program(TEVO_BINARY, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, std::string(USAGE) + HELP);
    for (const char* told : {"--version", "7780", "/kelda/log/tevo.log", "\"quit\""}) EXPECT_THAT(help.out, HasSubstr(told));
    EXPECT_EQ(help.err, "");

    testing_support::RunResult version = testing_support::run_program(TEVO_BINARY, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "7.2\n");

    testing_support::RunResult bad = testing_support::run_program(TEVO_BINARY, {"--cap", "x"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_THAT(bad.err, testing::EndsWith(USAGE_SECTION));
    EXPECT_THAT(bad.err, testing::Not(HasSubstr("INFO")));
}

}  // namespace
