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

#ifdef _WIN32
static void _write_all(const fs::path& p, std::string_view bytes) {
    FILE* f = _wfopen(p.c_str(), L"wb");
    if (!f) _fail("cannot write", p, errno);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    ok = _commit(_fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) _fail("cannot write", p, EIO);
}
#else
static bool _same_file(int fd, const fs::path& p) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::stat(p.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// The sibling, opened and locked. tevo's save and plantctl's import may replace the same file at
// the same moment through the same sibling: one writes it while the other waits, and the one
// that waited finds that the file it holds was renamed away (or removed) and opens a fresh one.
// Without this both wrote into one file and the target could get a part of each.
static int _locked_sibling(const fs::path& p) {
    for (;;) {
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) _fail("cannot write", p, errno);
        int locked;
        do locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            int err = errno;
            ::close(fd);
            _fail("cannot lock", p, err);
        }
        if (!_same_file(fd, p)) {
            ::close(fd);
            continue;
        }
        if (::ftruncate(fd, 0) != 0) {
            int err = errno;
            ::close(fd);
            _fail("cannot write", p, err);
        }
        return fd;
    }
}

static void _write_all(int fd, const fs::path& p, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) _fail("cannot write", p, errno);
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) _fail("cannot flush", p, errno);
}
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
#ifdef _WIN32
    try {
        _write_all(sibling, bytes);
        take_over_access(target, sibling);
        atomic_rename(sibling, target);
    } catch (...) {
        std::error_code ignored;
        if (sibling != target) fs::remove(sibling, ignored);
        throw;
    }
#else
    int fd = _locked_sibling(sibling);
    try {
        _write_all(fd, sibling, bytes);
        take_over_access(target, sibling);
        atomic_rename(sibling, target);
    } catch (...) {
        // Only the file still held: after the rename the name may be another writer's sibling.
        std::error_code ignored;
        if (sibling != target && _same_file(fd, sibling)) fs::remove(sibling, ignored);
        ::close(fd);
        throw;
    }
    // The lock ends with the close, after the rename: a writer that waited starts on a new file.
    // A close that fails may mean the data never reached the disk (NFS, full quota).
    if (::close(fd) != 0) _fail("cannot write", sibling, errno);
#endif
}

void safe_replace(const fs::path& target, std::string_view bytes) {
    fs::path real = replacement_target(target);
    fs::path sibling = real;
    sibling += ".tmp";
    safe_replace(real, sibling, bytes);
}

}  // namespace plantlib
