// The scripts a technician runs from a fresh clone: each one tells its usage when asked, and does
// nothing else then (no install, no build).
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using testing::HasSubstr;

namespace {

TEST(Scripts, EachAnswersHelpWithItsUsageAndDoesNothingElse) {
    const std::filesystem::path scripts = std::filesystem::path(TEVO_SOURCE_DIR) / "scripts";
    for (const char* name : {"build.sh", "demo.sh", "fuzz", "screenshots-web.sh", "screenshots.sh", "setup.sh", "test.sh",
                             "test-windows.sh", "wine-run.sh"}) {
        SCOPED_TRACE(name);
        testing_support::RunResult r = testing_support::run_program((scripts / name).string(), {"--help"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(std::string("Usage: scripts/") + name));
        EXPECT_THAT(r.out, testing::Not(HasSubstr("set -e")));  // the text, not the code after it
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
