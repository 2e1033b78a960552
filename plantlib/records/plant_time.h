// The plant's wall clock: local time in Europe/Prague, daylight saving included, as the plant's
// programs write it into their exchange files.
//
// The zone comes from the system's time-zone database (on Debian the package tzdata, under
// /usr/share/zoneinfo) through the date/tz library. Its files list explicit changes only up to
// 2037; later years follow the rule that the zone file carries at its end, so a summer time
// after 2037 is not taken for winter time.
//
// Wall-clock times that the changes of the clock make ambiguous are read as a clock on the
// plant's wall would have shown them (RFC 5545 does the same):
//   - the hour repeated in autumn (2:00 to 2:59 on the last Sunday of October) is the first
//     pass, still in summer time;
//   - the hour skipped in spring (2:00 to 2:59 on the last Sunday of March) is read with the
//     winter offset that held before the change: 2:30 is 1:30 UTC, the instant the clock
//     would have shown as 3:30 summer time.
#pragma once

#include <stdexcept>
#include <string_view>

namespace plantlib {

inline constexpr std::string_view PLANT_TIME_ZONE = "Europe/Prague";

// The time-zone database is missing, lacks the plant's zone, or its rule cannot be read.
struct TimeZoneError : std::runtime_error { using std::runtime_error::runtime_error; };

// Seconds since 1970-01-01 00:00 UTC of a wall-clock time in PLANT_TIME_ZONE. The fields must
// form a valid date and time (month 1-12, a day of that month, hour 0-23, minute and second
// 0-59); std::invalid_argument otherwise. Throws TimeZoneError.
long long plant_wall_clock_to_unix(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                   unsigned second);

// A wall-clock reading in PLANT_TIME_ZONE.
struct PlantWallClock {
    int year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// What the plant's wall clock showed at the instant unix_seconds (seconds since 1970 UTC; a
// fraction is cut off towards the past). Throws TimeZoneError.
PlantWallClock plant_wall_clock_of(double unix_seconds);

}  // namespace plantlib
