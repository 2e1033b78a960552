// tevo.exe as the plant computer's Explorer shows it: the version resource that the build
// stamped, read back through the Windows API, and --version.
#include "temp_plant.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::wstring string_value(const std::vector<char>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return {};
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(VersionResource, TevoExeCarriesItsVersionAndBuildTime) {
    const std::wstring exe = std::filesystem::absolute(TEVO_BINARY).wstring();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));

    void* fixed_ptr = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &fixed_ptr, &length));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(fixed_ptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), 7);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), 2);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), 0);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);

    const std::wstring version = string_value(info, L"FileVersion");
    ASSERT_EQ(version.substr(0, 6), L"7.2.0.");
    const long long build_time = std::stoll(version.substr(6));
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GT(build_time, 1700000000LL);  // a time stamp in seconds, not the 16-bit field
    EXPECT_LE(build_time, now);
    EXPECT_EQ(string_value(info, L"ProductVersion"), version);
    EXPECT_EQ(string_value(info, L"ProductName"), L"tevo");
    EXPECT_EQ(string_value(info, L"OriginalFilename"), L"tevo.exe");
}

TEST(VersionResource, VersionOptionPrintsTheVersion) {
    testing_support::RunResult r = testing_support::run_program(TEVO_BINARY, {"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The version first; a line follows for each capability this build lacks (MQTT, say).
    const std::string first = testing_support::host_lines("7.2\n");
    ASSERT_EQ(r.out.substr(0, first.size()), first);
    std::istringstream rest(r.out.substr(first.size()));
    for (std::string line; std::getline(rest, line);) EXPECT_EQ(line.rfind("built without ", 0), 0u) << line;
}

}  // namespace
