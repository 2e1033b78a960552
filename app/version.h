// The program's version, shown by --version, in the opening log line and in the window titles.
#pragma once

#include "plantlib/system/version.h"

#include <string>

namespace tevo {

inline constexpr const char* VERSION = plantlib::VERSION;

// The Windows version resource of tevo.exe as resource-script text: file and product version
// are VERSION padded to four numbers with the last one replaced by build_time (whole seconds
// since 1970), as in 7,2,0,1798000000.
std::string version_resource_text(long long build_time);

}  // namespace tevo
