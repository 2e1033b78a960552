// The lock every writer of one plant file takes before it reads the file and holds until the
// file is replaced and its change journaled. It lives on a lock file beside the plant's file
// (the plant's file itself is replaced by a rename, and a lock on it would stay with the old
// file): flock on Linux, LockFileEx on Windows, which holds across programs and logon
// sessions. The system releases either when its holder ends, however it ends, so a writer
// killed inside a save leaves the file free for the next one.
#include "plantlib/system/platform.h"
#include "plantlib/system/platform_internal.h"

#include <string>

namespace fs = std::filesystem;

namespace plantlib::platform {

namespace detail {

void lock_timed_out(const fs::path& p, std::chrono::milliseconds wait) {
    throw fs::filesystem_error("another writer held the lock for the whole " + std::to_string(wait.count()) +
                                   " ms waited for",
                               p, std::make_error_code(std::errc::timed_out));
}

}  // namespace detail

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

}  // namespace plantlib::platform
