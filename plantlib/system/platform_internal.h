// What the platform module's sources for each system share.
#pragma once

#include <filesystem>
#include <system_error>

namespace plantlib::platform::detail {

[[noreturn]] inline void fail(const char* what, const std::filesystem::path& p, std::error_code ec) {
    throw std::filesystem::filesystem_error(what, p, ec);
}

}  // namespace plantlib::platform::detail
