// The plant files' lock on POSIX systems: flock on the lock file (see platform_file_lock.cpp).
#include "plantlib/system/platform.h"
#include "plantlib/system/platform_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace fs = std::filesystem;

namespace plantlib::platform {

using detail::fail;
using detail::lock_timed_out;
using detail::LOCK_RETRY_PAUSE;

FileLock::FileLock(const fs::path& file, std::chrono::milliseconds wait) {
    const fs::path lock = file_lock_name(file);
    // Never through a link: a link planted at the lock's name would have us create files
    // elsewhere. The lock file stays; removing it would let two writers lock two files.
    int fd;
    do fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) fail("cannot open the lock file of", file, last_error());
    if (std::error_code injected = InjectedFault::at(FaultStep::lock)) {
        ::close(fd);
        fail("cannot lock", file, injected);
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        const int err = errno;
        if (err != EWOULDBLOCK && err != EINTR) {
            ::close(fd);
            fail("cannot lock", file, std::error_code(err, std::generic_category()));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            lock_timed_out(file, wait);
        }
        std::this_thread::sleep_for(LOCK_RETRY_PAUSE);
    }
    handle_ = fd;
}

FileLock::~FileLock() { ::close(static_cast<int>(handle_)); }

}  // namespace plantlib::platform
