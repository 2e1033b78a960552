// The plant files' lock on Windows: LockFileEx on the lock file (see platform_file_lock.cpp).
#include "plantlib/system/platform.h"
#include "plantlib/system/platform_internal.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

#include <thread>

namespace fs = std::filesystem;

namespace plantlib::platform {

using detail::fail;
using detail::lock_timed_out;
using detail::LOCK_RETRY_PAUSE;

FileLock::FileLock(const fs::path& file, std::chrono::milliseconds wait) {
    const fs::path lock = file_lock_name(file);
    // Every sharing mode: other writers open the same lock file at once, and a reader or a
    // virus scanner never keeps a writer out by holding it open.
    HANDLE h = CreateFileW(lock.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("cannot open the lock file of", file, last_error());
    if (std::error_code injected = InjectedFault::at(FaultStep::lock)) {
        CloseHandle(h);
        fail("cannot lock", file, injected);
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        OVERLAPPED at{};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
        const DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            CloseHandle(h);
            fail("cannot lock", file, system_error_code(code));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            CloseHandle(h);
            lock_timed_out(file, wait);
        }
        std::this_thread::sleep_for(LOCK_RETRY_PAUSE);
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

FileLock::~FileLock() {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED at{};
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
}

}  // namespace plantlib::platform
