// The plant's wall clock against the instants the system's own time-zone rules give (checked with
// TZ=Europe/Prague date -d ...), including the two hours each year that the clock changes make
// ambiguous, and the years after 2037 that the zone files no longer list change by change.
#include "plantlib/records/plant_time.h"

#include <gtest/gtest.h>

#include <stdexcept>

using plantlib::plant_wall_clock_to_unix;

namespace {

struct WallCase {
    const char* name;
    int year;
    unsigned month, day, hour, minute, second;
    long long unix_seconds;
};

const WallCase WALL_CASES[] = {
    {"winter, one hour ahead of UTC", 2024, 3, 5, 7, 30, 0, 1709620200},
    {"summer, two hours ahead", 2024, 7, 15, 14, 0, 5, 1721044805},
    {"leap day", 2024, 2, 29, 0, 0, 0, 1709161200},
    {"before the spring change", 2024, 3, 31, 1, 59, 59, 1711846799},
    {"skipped hour: its start reads with the winter offset", 2024, 3, 31, 2, 0, 0, 1711846800},
    {"skipped hour: 2:30 is 1:30 UTC", 2024, 3, 31, 2, 30, 0, 1711848600},
    {"skipped hour: its last second", 2024, 3, 31, 2, 59, 59, 1711850399},
    {"after the spring change", 2024, 3, 31, 3, 0, 0, 1711846800},
    {"before the autumn change", 2024, 10, 27, 1, 59, 59, 1729987199},
    {"repeated hour: the first pass, in summer time", 2024, 10, 27, 2, 30, 0, 1729989000},
    {"repeated hour: its last second, first pass", 2024, 10, 27, 2, 59, 59, 1729990799},
    {"after the autumn change", 2024, 10, 27, 3, 0, 0, 1729994400},
    {"older rules: summer 1990", 1990, 7, 1, 12, 0, 0, 646826400},
    {"older rules: winter 1990", 1990, 1, 15, 8, 0, 0, 632386800},
    {"older rules: summer time began on 1 April 1979", 1979, 4, 1, 3, 0, 0, 291776400},
    {"last listed summer", 2037, 7, 1, 12, 0, 0, 2130055200},
    {"summer after the listed changes", 2038, 7, 1, 12, 0, 0, 2161591200},
    {"skipped hour after the listed changes", 2040, 3, 25, 2, 30, 0, 2216251800},
    {"repeated hour after the listed changes", 2040, 10, 28, 2, 30, 0, 2234997000},
    {"winter 2099", 2099, 12, 31, 23, 59, 59, 4102441199},
    {"summer 2100", 2100, 7, 1, 12, 0, 0, 4118119200},
};

TEST(PlantTime, WallClockInPragueGivesItsInstant) {
    for (const WallCase& c : WALL_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plant_wall_clock_to_unix(c.year, c.month, c.day, c.hour, c.minute, c.second), c.unix_seconds);
    }
}

TEST(PlantTime, RefusesWhatNoClockShows) {
    struct Case {
        const char* name;
        int year;
        unsigned month, day, hour, minute, second;
    } cases[] = {
        {"31 February", 2024, 2, 31, 12, 0, 0}, {"29 February of a common year", 2023, 2, 29, 12, 0, 0},
        {"month 13", 2024, 13, 1, 0, 0, 0},     {"day 0", 2024, 1, 0, 0, 0, 0},
        {"hour 24", 2024, 1, 1, 24, 0, 0},      {"minute 60", 2024, 1, 1, 0, 60, 0},
        {"second 60", 2024, 1, 1, 0, 0, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(plant_wall_clock_to_unix(c.year, c.month, c.day, c.hour, c.minute, c.second),
                     std::invalid_argument);
    }
}

}  // namespace
