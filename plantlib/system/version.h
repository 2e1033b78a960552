// The plant software's version: tevo and plantctl are built and released together, so both
// show this one.
#pragma once

namespace plantlib {

inline constexpr const char* VERSION = "7.2";

}  // namespace plantlib
