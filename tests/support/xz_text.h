// xz compression for tests that need compressed recordings, through liblzma as the xz tool does.
#pragma once

#include "plantlib/system/features.h"

#include <string>
#include <string_view>

namespace testing_support {

// The bytes as one .xz file (preset 6, CRC64 check). In a build without liblzma
// (plantlib::HAVE_XZ false) the bytes as they are: the tests leave out their xz cases there.
std::string xz_compress(std::string_view bytes);

}  // namespace testing_support
