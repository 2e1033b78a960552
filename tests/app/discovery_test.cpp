// Discovery on real plant trees: the tevo binary runs from a working folder beside set/, comm/
// and lingual/, with a private /kelda for the absolute candidates.
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing_support::log_messages;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempPlant;

namespace {

struct DiscoveryCase {
    const char* name;
    std::vector<std::string> plant;  // files beside the working folder ("set/base.ini"); "dir:" for a folder
    std::vector<std::string> kelda;  // files under /kelda
    std::vector<std::string> args;
    std::vector<std::string> expected;  // the records after the opening lines, in order
    bool refused;                       // ends with status 1 right after the last expected record
};

const std::string W = "WARNING: ";
const std::string I = "INFO: ";
const std::string C = "CRITICAL: ";

const std::vector<std::string> KELDA_PLANT = {"set/base.ini", "set/parameters.ini", "comm/placemnt.ini",
                                              "lingual/data/tevo.ini"};
const std::vector<std::string> KELDA_LIMITS = {"tevo/data/tevo.cfg"};

const std::vector<std::string> KELDA_LINES = {
    W + "structure.hjson path not specified, trying autodetection",
    W + "base.ini path not specified, trying autodetection",
    I + "using base.ini in ../set/base.ini",
    W + "schema.hjson path not specified, trying autodetection",
    W + "no schema.hjson file!",
    W + "captions.json path not specified, trying autodetection",
    W + "no captions.json file!",
    W + "parameters.hjson path not specified, trying autodetection",
    W + "parameters.ini path not specified, trying autodetection",
    I + "using parameters.ini in ../set/parameters.ini",
    W + "tevo.cfg path not specified, trying autodetection",
    I + "using tevo.cfg in /kelda/tevo/data/tevo.cfg",
    W + "captions path not specified, trying autodetection",
    I + "using captions in ../lingual/data/tevo.ini",
    W + "placement.ini path not specified, trying autodetection",
    I + "using placement.ini in ../comm/placemnt.ini",
};

std::vector<std::string> first(const std::vector<std::string>& lines, std::size_t n) {
    return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<DiscoveryCase>& cases() {
    static const std::vector<DiscoveryCase> all = {
        {"kelda plant found by every search list", KELDA_PLANT, KELDA_LIMITS, {}, KELDA_LINES, false},
        {"kelda plant with --morva",
         KELDA_PLANT,
         KELDA_LIMITS,
         {"--morva"},
         plus(first(KELDA_LINES, 10),
              {C + "parameters.hjson not detected but --morva was specified - refusing to continue"}),
         true},
        {"parameters.hjson without --morva",
         plus(KELDA_PLANT, {"set/parameters.hjson"}),
         KELDA_LIMITS,
         {},
         plus(first(KELDA_LINES, 8),
              {I + "using parameters.hjson in ../set/parameters.hjson",
               C + "parameters.hjson detected but --morva was not specified - refusing to continue"}),
         true},
        {"named parameters.hjson that does not exist, with --morva",
         {"set/structure.hjson", "comm/placemnt.ini"},
         {},
         {"--morva", "--parameters-hjson", "../set/missing.hjson", "--schema-hjson", "s.hjson"},
         {W + "structure.hjson path not specified, trying autodetection",
          I + "using structure.hjson in ../set/structure.hjson", I + "using schema.hjson in s.hjson",
          W + "captions.json path not specified, trying autodetection", W + "no captions.json file!",
          I + "using parameters.hjson in ../set/missing.hjson",
          W + "placement.ini path not specified, trying autodetection",
          I + "using placement.ini in ../comm/placemnt.ini"},
         false},
        {"a folder named like a candidate is skipped",
         {"dir:set/base.ini", "set/base/base.ini"},
         {},
         {"--schema-hjson", "s", "--captions-json", "c", "--parameters-ini", "p"},
         {W + "structure.hjson path not specified, trying autodetection",
          W + "base.ini path not specified, trying autodetection", I + "using base.ini in ../set/base/base.ini",
          I + "using schema.hjson in s", I + "using captions.json in c",
          W + "parameters.hjson path not specified, trying autodetection", I + "using parameters.ini in p",
          W + "tevo.cfg path not specified, trying autodetection", C + "no tevo.cfg file!"},
         true},
        {"only an absolute structure file",
         {},
         {"set/structure.hjson"},
         {"--schema-hjson", "s", "--captions-json", "c", "--parameters-ini", "p", "--config", "t"},
         {W + "structure.hjson path not specified, trying autodetection",
          I + "using structure.hjson in /kelda/set/structure.hjson", I + "using schema.hjson in s",
          I + "using captions.json in c", W + "parameters.hjson path not specified, trying autodetection",
          I + "using parameters.ini in p", I + "using tevo.cfg in t",
          W + "captions path not specified, trying autodetection", "ERROR: no captions file!",
          W + "placement.ini path not specified, trying autodetection", C + "no placement.ini file!"},
         true},
        {"--base-ini alone skips the structure search",
         {"set/structure.hjson"},
         {},
         {"--base-ini", "b.ini", "--schema-hjson", "s", "--captions-json", "c"},
         {I + "using base.ini in b.ini", I + "using schema.hjson in s", I + "using captions.json in c",
          W + "parameters.hjson path not specified, trying autodetection",
          W + "parameters.ini path not specified, trying autodetection",
          C + "neither parameters.hjson nor parameters.ini file specified!"},
         true},
        {"no plant description",
         {"set/parameters.ini"},
         {},
         {},
         {W + "structure.hjson path not specified, trying autodetection",
          W + "base.ini path not specified, trying autodetection",
          C + "neither structure.hjson nor base.ini file!"},
         true},
        {"web mode needs no limits file",
         {"comm/placemnt.ini"},
         {"set/parameters.hjson", "set/schema.hjson"},
         {"--morva", "--structure-hjson", "st.hjson", "--captions-json", "c", "--captions", "t.ini"},
         {I + "using structure.hjson in st.hjson", W + "schema.hjson path not specified, trying autodetection",
          I + "using schema.hjson in /kelda/set/schema.hjson", I + "using captions.json in c",
          W + "parameters.hjson path not specified, trying autodetection",
          I + "using parameters.hjson in /kelda/set/parameters.hjson",
          W + "placement.ini path not specified, trying autodetection",
          I + "using placement.ini in ../comm/placemnt.ini"},
         false},
        {"no placement file",
         {"set/base.ini", "set/parameters.ini", "lingual/data/sk/tevo.sk"},
         KELDA_LIMITS,
         {"--schema-hjson", "s", "--captions-json", "c"},
         {W + "structure.hjson path not specified, trying autodetection",
          W + "base.ini path not specified, trying autodetection", I + "using base.ini in ../set/base.ini",
          I + "using schema.hjson in s", I + "using captions.json in c",
          W + "parameters.hjson path not specified, trying autodetection",
          W + "parameters.ini path not specified, trying autodetection",
          I + "using parameters.ini in ../set/parameters.ini",
          W + "tevo.cfg path not specified, trying autodetection", I + "using tevo.cfg in /kelda/tevo/data/tevo.cfg",
          W + "captions path not specified, trying autodetection",
          I + "using captions in ../lingual/data/sk/tevo.sk",
          W + "placement.ini path not specified, trying autodetection", C + "no placement.ini file!"},
         true},
    };
    return all;
}

TEST(Discovery, LogsEveryStepInOrderAndRefusesWithStatusOne) {
    if (!testing_support::can_use_private_kelda()) GTEST_SKIP() << "needs root and unshare for a private /kelda";
    for (const DiscoveryCase& c : cases()) {
        SCOPED_TRACE(c.name);
        TempPlant plant;
        for (const std::string& f : c.plant) {
            if (f.rfind("dir:", 0) == 0)
                plant.mkdir(f.substr(4));
            else
                plant.write(f, "");
        }
        RunOptions opts;
        opts.cwd = plant.mkdir("work");
        for (const std::string& f : c.kelda) opts.kelda[f] = "";
        // A start that gets past discovery is ended by a quit file.
        opts.quit_after_s = c.refused ? 0 : 2;
        RunResult r = testing_support::run_tevo(c.args, opts);
        std::vector<std::string> got = log_messages(r.log);
        ASSERT_GE(got.size(), 3u) << r.err;
        EXPECT_EQ(got[0], "INFO: ****************************************");
        EXPECT_EQ(got[1], "INFO: starting tevo v7.2");
        EXPECT_THAT(got[2], testing::StartsWith("DEBUG: args: {"));
        std::vector<std::string> discovery(got.begin() + 3, got.end());
        if (c.refused) {
            EXPECT_EQ(discovery, c.expected);
            EXPECT_EQ(r.status, 1);
        } else {
            ASSERT_GE(discovery.size(), c.expected.size()) << r.log;
            EXPECT_EQ(first(discovery, c.expected.size()), c.expected);
        }
        // The console shows the same records as the file.
        EXPECT_EQ(log_messages(r.err), got);
    }
}

}  // namespace
