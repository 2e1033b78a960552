// The lock every writer of one plant file takes before it reads the file and holds until the
// file is replaced and its change journaled. It lives on a lock file beside the plant's file
// (the plant's file itself is replaced by a rename, and a lock on it would stay with the old
// file): flock on Linux, LockFileEx on Windows, which holds across programs and logon
// sessions. The system releases either when its holder ends, however it ends, so a writer
// killed inside a save leaves the file free for the next one.
#include "plantlib/system/platform.h"

#include <cerrno>
#include <string>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace plantlib::platform {

namespace {

// Between two tries: short beside a save, which takes milliseconds, and beside the wait.
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(2);

[[noreturn]] void _fail(const char* what, const fs::path& p, std::error_code ec) {
    throw fs::filesystem_error(what, p, ec);
}

[[noreturn]] void _timed_out(const fs::path& p, std::chrono::milliseconds wait) {
    throw fs::filesystem_error("another writer held the lock for the whole " + std::to_string(wait.count()) +
                                   " ms waited for",
                               p, std::make_error_code(std::errc::timed_out));
}

}  // namespace

fs::path file_lock_name(const fs::path& file) {
    std::error_code ec;
    // Every name of the file locks the same lock: through a link, from another folder.
    fs::path real = fs::is_symlink(file, ec) ? fs::canonical(file, ec) : file;
    if (ec) real = file;
    fs::path lock = fs::absolute(real, ec).lexically_normal();
    if (ec) lock = real;
    lock += ".lock";
    return lock;
}

#ifdef _WIN32

FileLock::FileLock(const fs::path& file, std::chrono::milliseconds wait) {
    const fs::path lock = file_lock_name(file);
    // Every sharing mode: other writers open the same lock file at once, and a reader or a
    // virus scanner never keeps a writer out by holding it open.
    HANDLE h = CreateFileW(lock.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) _fail("cannot open the lock file of", file, last_error());
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        OVERLAPPED at{};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
        const DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            CloseHandle(h);
            _fail("cannot lock", file, system_error_code(code));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            CloseHandle(h);
            _timed_out(file, wait);
        }
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

FileLock::~FileLock() {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED at{};
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
}

#else

FileLock::FileLock(const fs::path& file, std::chrono::milliseconds wait) {
    const fs::path lock = file_lock_name(file);
    // Never through a link: a link planted at the lock's name would have us create files
    // elsewhere. The lock file stays; removing it would let two writers lock two files.
    int fd;
    do fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) _fail("cannot open the lock file of", file, last_error());
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        const int err = errno;
        if (err != EWOULDBLOCK && err != EINTR) {
            ::close(fd);
            _fail("cannot lock", file, std::error_code(err, std::generic_category()));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            _timed_out(file, wait);
        }
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
    handle_ = fd;
}

FileLock::~FileLock() { ::close(static_cast<int>(handle_)); }

#endif

}  // namespace plantlib::platform
