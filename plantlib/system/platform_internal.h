// What the platform module's sources for each system share.
#pragma once

#include <chrono>
#include <filesystem>
#include <system_error>

namespace plantlib::platform::detail {

[[noreturn]] inline void fail(const char* what, const std::filesystem::path& p, std::error_code ec) {
    throw std::filesystem::filesystem_error(what, p, ec);
}

// The plant files' lock (platform_file_lock*.cpp): the failure of a wait, and the pause between two tries,
// short beside a save, which takes milliseconds, and beside the wait.
[[noreturn]] void lock_timed_out(const std::filesystem::path& p, std::chrono::milliseconds wait);
inline constexpr auto LOCK_RETRY_PAUSE = std::chrono::milliseconds(2);

}  // namespace plantlib::platform::detail
