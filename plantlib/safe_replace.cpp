#include "plantlib/safe_replace.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace plantlib {

[[noreturn]] static void _fail(const char* what, const fs::path& p, int err) {
    throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

#ifndef _WIN32
static void _fsync_path(const fs::path& p, int flags, const char* what) {
    int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) _fail(what, p, errno);
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        _fail(what, p, err);
    }
    ::close(fd);
}
#endif

void fsync_file(const fs::path& p) {
#ifdef _WIN32
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) _fail("cannot open for flushing", p, EIO);
    BOOL ok = FlushFileBuffers(h);
    CloseHandle(h);
    if (!ok) _fail("cannot flush", p, EIO);
#else
    _fsync_path(p, O_RDONLY, "cannot flush");
#endif
}

void atomic_rename(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        _fail("cannot replace", to, EIO);
#else
    if (::rename(from.c_str(), to.c_str()) != 0) _fail("cannot replace", to, errno);
    fs::path dir = to.parent_path();
    // The rename itself lives in the directory: without this a power cut may bring back the old
    // file even though the caller was told it is saved.
    _fsync_path(dir.empty() ? fs::path(".") : dir, O_RDONLY | O_DIRECTORY, "cannot flush directory");
#endif
}

#ifndef _WIN32
// Gives the open sibling the target's access rights, owner and group: through the descriptor,
// so nothing that appears at the sibling's name meanwhile is changed in its place.
static void _take_over_access_fd(int fd, const fs::path& target, const fs::path& sibling) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (::fchmod(fd, st.st_mode & 07777) != 0) _fail("cannot give the access rights of the target to", sibling, errno);
    // The control system may read its files under an account of its own; a file written by
    // another account keeps the old owner and group where the system lets us give them.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
        _fail("cannot keep the owner of", target, errno);
}

// A sibling left by an earlier run, of any kind (a file, a link anywhere, a folder, a socket):
// only its name goes, never what a link points to.
static void _remove_stale(const fs::path& sibling) {
    struct stat st {};
    if (::lstat(sibling.c_str(), &st) != 0) return;
    std::error_code ec;
    if (S_ISDIR(st.st_mode))
        fs::remove_all(sibling, ec);  // follows no link inside it
    else if (::unlink(sibling.c_str()) != 0 && errno != ENOENT)
        _fail("cannot remove the stale sibling", sibling, errno);
    if (ec) _fail("cannot remove the stale sibling", sibling, ec.value());
}

// Creates the sibling anew, never through a link and never into a file someone else opened:
// a name that exists already is a stale sibling, removed, and the creation tried again.
static int _create_sibling(const fs::path& sibling) {
    for (int attempt = 0;; ++attempt) {
        int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        if (errno != EEXIST || attempt == 3) _fail("cannot create", sibling, errno);
        _remove_stale(sibling);
    }
}
#endif

// created turns true once the sibling is ours, so a failure after it removes what was made.
static void _write_all(const fs::path& target, const fs::path& p, std::string_view bytes, bool& created) {
#ifdef _WIN32
    std::error_code ignored;
    if (fs::is_symlink(p, ignored) || fs::exists(p, ignored)) fs::remove_all(p, ignored);
    FILE* f = _wfopen(p.c_str(), L"wxb");  // x: exclusive, never an existing file
    if (!f) _fail("cannot write", p, errno);
    created = true;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    ok = _commit(_fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) _fail("cannot write", p, EIO);
    take_over_access(target, p);
#else
    int fd = _create_sibling(p);
    created = true;
    auto fail_closing = [&](const char* what, int err) {
        ::close(fd);
        _fail(what, p, err);
    };
    try {
        _take_over_access_fd(fd, target, p);
    } catch (...) {
        ::close(fd);
        throw;
    }
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_closing("cannot write", errno);
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail_closing("cannot flush", errno);
    // A close that fails may mean the data never reached the disk (NFS, full quota).
    if (::close(fd) != 0) _fail("cannot write", p, errno);
#endif
}

#ifndef _WIN32
namespace {
// Holds the target's folder locked while a file of it is replaced. tevo's saves and plantctl's
// import may replace the same file at the same moment through the same sibling name: without
// the lock one would take the other's half-written sibling for a stale one and remove it, or
// rename it over the target. With it, a sibling found is always one that a dead writer left.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder) {
        const fs::path dir = folder.empty() ? fs::path(".") : folder;
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) _fail("cannot open the folder of", dir, errno);
        int locked;
        do locked = ::flock(fd_, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int err = errno;
            ::close(fd_);
            _fail("cannot lock the folder", dir, err);
        }
    }
    ~FolderLock() { ::close(fd_); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};
}  // namespace
#endif

fs::path replacement_target(const fs::path& p) {
    // A rename over a link would put a file where the link was and leave the real file as it was.
    return fs::is_symlink(p) ? fs::canonical(p) : p;
}

void take_over_access(const fs::path& old_file, const fs::path& new_file) {
    std::error_code ec;
    fs::file_status old = fs::status(old_file, ec);
    if (ec || !fs::is_regular_file(old)) return;
    fs::permissions(new_file, old.permissions(), fs::perm_options::replace);
#ifndef _WIN32
    // The control system may read its files under an account of its own; a file written by
    // another account keeps the old owner and group where the system lets us give them.
    struct stat st {};
    if (::stat(old_file.c_str(), &st) != 0) return;
    if (::chown(new_file.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM)
        _fail("cannot keep the owner of", old_file, errno);
#endif
}

void safe_replace(const fs::path& target_fn, const fs::path& sibling, std::string_view bytes) {
    const fs::path target = replacement_target(target_fn);
    if (sibling == target) _fail("cannot replace a file by itself", target, EINVAL);
#ifndef _WIN32
    FolderLock writers(target.parent_path());
#endif
    bool created = false;
    try {
        _write_all(target, sibling, bytes, created);
        atomic_rename(sibling, target);
    } catch (...) {
        // Only a sibling this call made is removed: after a failed creation the name is not ours.
        std::error_code ignored;
        if (created) fs::remove(sibling, ignored);
        throw;
    }
}

void safe_replace(const fs::path& target, std::string_view bytes) {
    fs::path real = replacement_target(target);
    fs::path sibling = real;
    sibling += ".tmp";
    safe_replace(real, sibling, bytes);
}

}  // namespace plantlib
