#include "plantlib/records/plant_time.h"

#include "plantlib/records/file_helpers.h"
#include "plantlib/system/features.h"
#include "plantlib/text/text_file.h"

#include <date/tz.h>
// ptz.h names hh_mm_ss unqualified under using-directives for both date and std::chrono, which
// C++20 makes ambiguous; a declaration in its own namespace settles the lookup first.
namespace Posix {
using ::date::hh_mm_ss;
}
#include <date/ptz.h>

#include <cmath>
#include <optional>
#include <string>

namespace plantlib {

namespace {

using std::chrono::seconds;

date::local_seconds _local(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
    const date::year_month_day ymd{date::year(year), date::month(month), date::day(day)};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) throw std::invalid_argument("no such date and time");
    return date::local_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) + seconds(second);
}

date::sys_seconds _instant(double unix_seconds) {
    if (!std::isfinite(unix_seconds) || std::fabs(unix_seconds) > 1e14) throw std::invalid_argument("no such instant");
    return date::sys_seconds{seconds(static_cast<long long>(std::floor(unix_seconds)))};
}

// The wall clock that the instant shows at the given offset from UTC.
PlantWallClock _wall_clock(date::sys_seconds at, seconds offset) {
    const date::local_seconds wall{(at + offset).time_since_epoch()};
    const date::local_days day = date::floor<date::days>(wall);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<seconds> hms{wall - day};
    PlantWallClock c;
    c.year = static_cast<int>(ymd.year());
    c.month = static_cast<unsigned>(ymd.month());
    c.day = static_cast<unsigned>(ymd.day());
    c.hour = static_cast<unsigned>(hms.hours().count());
    c.minute = static_cast<unsigned>(hms.minutes().count());
    c.second = static_cast<unsigned>(hms.seconds().count());
    return c;
}

}  // namespace

#if TEVO_HAVE_TZDB

namespace {

// The folders the date/tz library built with USE_OS_TZDB looks in, in its order.
const std::vector<std::string> TZ_DIRS = {"/usr/share/zoneinfo/uclibc", "/usr/share/zoneinfo"};

// The rule at the end of a TZif file of version 2 or later ("CET-1CEST,M3.5.0,M10.5.0/3"),
// empty when the file has none.
std::string _footer_rule(const std::string& bytes) {
    if (bytes.size() < 6 || bytes[4] < '2' || bytes.back() != '\n') return {};
    std::size_t start = bytes.rfind('\n', bytes.size() - 2);
    if (start == std::string::npos) return {};
    return bytes.substr(start + 1, bytes.size() - start - 2);
}

struct PlantZone {
    const date::time_zone* zone = nullptr;
    // The start of the database's last, open-ended interval: after it only the rule is right.
    date::sys_seconds last_change;
    std::optional<Posix::time_zone> rule;
    std::string rule_problem;  // why the rule could not be read, for when it is needed
};

PlantZone _load() {
    PlantZone z;
    const std::string name(PLANT_TIME_ZONE);
    std::optional<std::string> dir = try_dir(TZ_DIRS);
    std::string fn = (dir ? *dir : TZ_DIRS.back()) + "/" + name;
    std::optional<std::string> bytes;
    try {
        bytes = read_text_file<TimeZoneError>(fn);
    } catch (const TimeZoneError& e) {
        z.rule_problem = e.what();
    }
    // The library asserts, ending the process, on a zone file that is not one.
    if (bytes && bytes->compare(0, 4, "TZif") != 0)
        throw TimeZoneError(fn + " is no time-zone file (package tzdata)");
    try {
        z.zone = date::locate_zone(name);
    } catch (const std::exception& e) {
        throw TimeZoneError("cannot find the time zone " + name +
                            " in the system's time-zone database (/usr/share/zoneinfo, package tzdata): " +
                            e.what());
    }
    z.last_change = z.zone->get_info(date::sys_days(date::year(9999) / 1 / 1)).begin;
    try {
        // A file without a rule holds its last interval for ever.
        std::string rule = bytes ? _footer_rule(*bytes) : std::string();
        if (!rule.empty()) z.rule.emplace(rule);
    } catch (const std::exception& e) {
        z.rule_problem = "cannot read the rule at the end of " + fn + ": " + e.what();
    }
    return z;
}

const PlantZone& _plant_zone() {
    static const PlantZone z = _load();
    return z;
}

}  // namespace

long long plant_wall_clock_to_unix(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                   unsigned second) {
    const date::local_seconds wall = _local(year, month, day, hour, minute, second);
    const PlantZone& z = _plant_zone();
    // In a gap, first is the interval before it; in a repeated hour, the earlier pass: in both
    // cases its offset is the one this module promises.
    date::local_info info = z.zone->get_info(wall);
    if (info.first.begin >= z.last_change) {
        if (!z.rule_problem.empty()) throw TimeZoneError(z.rule_problem);
        if (z.rule) info = z.rule->get_info(wall);
    }
    return (wall - info.first.offset).time_since_epoch().count();
}

PlantWallClock plant_wall_clock_of(double unix_seconds) {
    const date::sys_seconds at = _instant(unix_seconds);
    const PlantZone& z = _plant_zone();
    date::sys_info info = z.zone->get_info(at);
    if (info.begin >= z.last_change) {
        if (!z.rule_problem.empty()) throw TimeZoneError(z.rule_problem);
        if (z.rule) info = z.rule->get_info(at);
    }
    return _wall_clock(at, info.offset);
}

#else

// Without the time-zone database (the Windows build: Debian has no tz library for mingw-w64) the
// zone's rule stands for every year. It is the rule that Europe/Prague has followed since 1996;
// earlier times differ from the database where summer time ended in September.
namespace {

constexpr const char* PLANT_TIME_ZONE_RULE = "CET-1CEST,M3.5.0,M10.5.0/3";

const Posix::time_zone& _plant_rule() {
    static const Posix::time_zone rule(PLANT_TIME_ZONE_RULE);
    return rule;
}

}  // namespace

long long plant_wall_clock_to_unix(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                   unsigned second) {
    const date::local_seconds wall = _local(year, month, day, hour, minute, second);
    // In a gap, first is the interval before it; in a repeated hour, the earlier pass.
    return (wall - _plant_rule().get_info(wall).first.offset).time_since_epoch().count();
}

PlantWallClock plant_wall_clock_of(double unix_seconds) {
    const date::sys_seconds at = _instant(unix_seconds);
    return _wall_clock(at, _plant_rule().get_info(at).offset);
}

#endif

}  // namespace plantlib
