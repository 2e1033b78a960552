// The program's version, shown by --version, in the opening log line and in the window titles.
#pragma once

namespace tevo {
inline constexpr const char* VERSION = "7.2";
}
