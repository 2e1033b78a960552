// What this build of the library can do, by the libraries it was built with (set by the build:
// a Windows cross-build has no liblzma, no time zone database and no libmosquitto).
#pragma once

#include <string_view>

#ifndef TEVO_HAVE_LZMA
#define TEVO_HAVE_LZMA 1
#endif
#ifndef TEVO_HAVE_MOSQUITTO
#define TEVO_HAVE_MOSQUITTO 1
#endif
#ifndef TEVO_HAVE_TZDB
#define TEVO_HAVE_TZDB 1
#endif

namespace plantlib {

// .xz record streams (liblzma).
inline constexpr bool HAVE_XZ = TEVO_HAVE_LZMA;
// The time zone database; without it Europe/Prague's local times follow its POSIX rule.
inline constexpr bool HAVE_TZDB = TEVO_HAVE_TZDB;

// Publishing to the fleet's MQTT broker (libmosquitto; Debian has none for mingw-w64).
inline constexpr bool HAVE_MQTT = TEVO_HAVE_MOSQUITTO;

// The reason given where an .xz stream is met in a build without liblzma, and by --version.
inline constexpr std::string_view WITHOUT_XZ = "built without xz: .xz record streams can be neither read nor written";

// Said by --version and at start-up when a build without libmosquitto meets a fleet.cfg.
inline constexpr std::string_view WITHOUT_MQTT = "built without MQTT: fleet.cfg is read, but nothing is published";

}  // namespace plantlib
