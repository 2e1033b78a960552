#include "app/version.h"

#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(VersionResource, PadsTheVersionToFourNumbersEndingInTheBuildTime) {
    std::string rc = tevo::version_resource_text(1798000000);
    EXPECT_THAT(rc, testing::HasSubstr("FILEVERSION 7,2,0,1798000000\n"));
    EXPECT_THAT(rc, testing::HasSubstr("PRODUCTVERSION 7,2,0,1798000000\n"));
    EXPECT_THAT(rc, testing::HasSubstr("VALUE \"FileVersion\", \"7.2.0.1798000000\""));

    testing_support::RunResult r =
        testing_support::run_program(std::string(TEVO_BUILD_DIR) + "/tevo_version_resource", {});
    EXPECT_EQ(r.status, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(FILEVERSION 7,2,0,(\d+))")));
    EXPECT_GT(std::stoll(m[1]), 1700000000LL);
}

}  // namespace
