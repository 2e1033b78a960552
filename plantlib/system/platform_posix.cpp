// The platform module on Linux and other POSIX systems.
#include "plantlib/system/platform.h"
#include "plantlib/system/platform_internal.h"

#include <dlfcn.h>
#include <fcntl.h>
#if defined(__linux__)
#include <sys/inotify.h>
#include <sys/ioctl.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <thread>

namespace fs = std::filesystem;

namespace plantlib::platform {

using detail::fail;

namespace {

int open_or_fail(const fs::path& p, int flags, const char* what) {
    int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) fail(what, p, last_error());
    return fd;
}

void fsync_fd_or_fail(int fd, const fs::path& p, const char* what, FaultStep step) {
    std::error_code injected = InjectedFault::at(step);
    if (injected || ::fsync(fd) != 0) {
        std::error_code ec = injected ? injected : last_error();
        ::close(fd);
        fail(what, p, ec);
    }
}

std::atomic<std::atomic<bool>*> interrupt_flag{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);  // touched by a signal handler

extern "C" void on_sigint(int) {
    if (std::atomic<bool>* flag = interrupt_flag.load()) flag->store(true);
}

}  // namespace

std::error_code system_error_code(unsigned long code) {
    return std::error_code(static_cast<int>(code), std::generic_category());
}

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

NewFile::NewFile(const fs::path& p, CreateMode mode) : path_(p) {
    // O_EXCL never follows a link: one planted under the name makes the open fail.
    handle_ = open_or_fail(p, O_WRONLY | O_CREAT | (mode == CreateMode::exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC),
                           "cannot create");
}

NewFile::~NewFile() {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
}

void NewFile::copy_access_from(const fs::path& old_file) {
    const int fd = static_cast<int>(handle_);
    struct stat st {};
    if (::stat(old_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (::fchmod(fd, st.st_mode & 07777) != 0) fail("cannot give the access rights to", path_, last_error());
    // The control system may read its files under an account of its own; a file written by
    // another account keeps the old owner and group where the system lets us give them.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
        fail("cannot keep the owner of", old_file, last_error());
}

void NewFile::write(std::string_view bytes) {
    if (std::error_code injected = InjectedFault::at(FaultStep::write)) fail("cannot write", path_, injected);
    const int fd = static_cast<int>(handle_);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot write", path_, last_error());
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

void NewFile::sync_and_close() {
    const int fd = static_cast<int>(handle_);
    if (std::error_code injected = InjectedFault::at(FaultStep::fsync)) fail("cannot flush", path_, injected);
    if (::fsync(fd) != 0) fail("cannot flush", path_, last_error());
    handle_ = -1;
    // A close that fails may mean the data never reached the disk (NFS, full quota).
    if (::close(fd) != 0) fail("cannot write", path_, last_error());
}

void fsync_file(const fs::path& p) {
    int fd = open_or_fail(p, O_RDONLY, "cannot flush");
    fsync_fd_or_fail(fd, p, "cannot flush", FaultStep::fsync);
    ::close(fd);
}

std::FILE* open_new_text_file(const fs::path& p) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

void fsync_directory(const fs::path& dir) {
    const fs::path d = dir.empty() ? fs::path(".") : dir;
    int fd = open_or_fail(d, O_RDONLY | O_DIRECTORY, "cannot flush directory");
    fsync_fd_or_fail(fd, d, "cannot flush directory", FaultStep::folder_flush);
    ::close(fd);
}

void replace_file(const fs::path& from, const fs::path& to) {
    if (std::error_code injected = InjectedFault::at(FaultStep::rename)) fail("cannot replace", to, injected);
    if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot replace", to, last_error());
    // The rename itself lives in the directory: without this a power cut may bring back the old
    // file even though the caller was told it is saved.
    fsync_directory(to.parent_path());
}

void copy_access(const fs::path& old_file, const fs::path& new_file) {
    std::error_code ec;
    fs::file_status old = fs::status(old_file, ec);
    if (ec || !fs::is_regular_file(old)) return;
    fs::permissions(new_file, old.permissions(), fs::perm_options::replace);
    // The control system may read its files under an account of its own; a file written by
    // another account keeps the old owner and group where the system lets us give them.
    struct stat st {};
    if (::stat(old_file.c_str(), &st) != 0) return;
    if (::chown(new_file.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM)
        fail("cannot keep the owner of", old_file, last_error());
}

// One open, one fstat and reads straight into the text: plant files are small, and the calls
// around them were most of reading one.
std::optional<std::string> read_file_if_openable(const fs::path& fn) {
    const int fd = ::open(fn.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_fd{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    std::string bytes(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) bytes.resize(bytes.size() + (1 << 16));  // grown, or at its end
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read", fn, last_error());
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    return bytes;
}

std::FILE* open_regular_for_append(const fs::path& p, bool& created) {
    created = false;
    // O_NONBLOCK: a FIFO at the name must not hold the open; O_EXCL first, to know whether the
    // file is ours.
    const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(p.c_str(), flags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0)
        created = true;
    else if (errno == EEXIST)
        fd = ::open(p.c_str(), flags);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "a+");
    if (!f) {
        int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

bool remove_file_unless_in_use(const fs::path& p) {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) fail("cannot remove", p, last_error());
    return true;
}

bool lock_until_closed(std::FILE* f) {
    if (std::error_code injected = InjectedFault::at(FaultStep::lock)) {
        errno = injected.value();
        return false;
    }
    int locked;
    do locked = ::flock(::fileno(f), LOCK_EX);
    while (locked != 0 && errno == EINTR);
    return locked == 0;
}

FolderLock::FolderLock(const fs::path& folder) {
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    const int fd = open_or_fail(dir, O_RDONLY | O_DIRECTORY, "cannot open the folder of");
    std::error_code err = InjectedFault::at(FaultStep::lock);
    if (!err) {
        int locked;
        do locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) err = last_error();
    }
    if (err) {
        ::close(fd);
        fail("cannot lock the folder", dir, err);
    }
    handle_ = fd;
}

FolderLock::~FolderLock() { ::close(static_cast<int>(handle_)); }

bool flush_to_disk(std::FILE* f) {
    if (std::error_code injected = InjectedFault::at(FaultStep::fsync)) {
        errno = injected.value();
        return false;
    }
    return std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
}

bool is_pipe_or_device(std::FILE* f) {
    struct stat st {};
    return ::fstat(::fileno(f), &st) == 0 && !S_ISREG(st.st_mode);
}

std::optional<std::size_t> read_when_ready(std::FILE* f, char* buf, std::size_t n, std::chrono::milliseconds wait) {
    pollfd p{::fileno(f), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw std::system_error(errno, std::generic_category(), "poll");
        if (ready == 0) return std::nullopt;
        const ssize_t got = ::read(p.fd, buf, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EAGAIN) return std::nullopt;
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
    }
}

FileIdentity file_identity(const std::string& fn) {
    struct stat st {};
    if (::stat(fn.c_str(), &st) != 0) return {};
    FileIdentity id;
    id.exists = true;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    id.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return id;
}

FileChangeNotice::FileChangeNotice(const fs::path& fn) : name_(fn.filename().string()) {
#ifdef __linux__
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    const fs::path dir = fn.has_parent_path() ? fn.parent_path() : fs::path(".");
    constexpr std::uint32_t EVENTS = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (::inotify_add_watch(fd, dir.c_str(), EVENTS) < 0) {
        ::close(fd);
        return;
    }
    handle_ = fd;
#endif
}

FileChangeNotice::~FileChangeNotice() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool FileChangeNotice::wait(std::chrono::milliseconds most) {
#ifdef __linux__
    const auto until = std::chrono::steady_clock::now() + most;
    while (handle_ >= 0) {
        const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()),
                                   std::chrono::milliseconds(0));
        pollfd p{static_cast<int>(handle_), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;  // waits out the rest below, never spins
        if (ready == 0) return false;
        alignas(inotify_event) char buf[4096];
        bool ours = false;
        for (ssize_t n; (n = ::read(static_cast<int>(handle_), buf, sizeof buf)) > 0;) {
            for (char* at = buf; at < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                // No name: the folder itself, or the queue overflowed.
                if (e->len == 0 || name_ == e->name) ours = true;
                at += sizeof(inotify_event) + e->len;
            }
        }
        if (ours) return true;
        if (left.count() == 0) return false;
    }
    const auto rest = until - std::chrono::steady_clock::now();
    if (rest.count() > 0) std::this_thread::sleep_for(rest);
#else
    std::this_thread::sleep_for(most);
#endif
    return false;
}

#if defined(__linux__)
// One inotify descriptor. A change is counted when an event names a watched file in its folder,
// or the next folder of a path in a folder above; a folder that goes away (or an overflowing
// queue) is counted too and ends the watch, since its paths may name other files from then on.
struct ChangeWatch::Impl {
    int fd = -1;
    bool ok = false;
    std::atomic<bool> broken{false};
    std::unordered_map<int, std::set<std::string>> names;  // watch -> the names that matter in it
    std::shared_mutex mutex;  // shared: looking at the queue; unique: emptying it
    std::atomic<std::uint64_t> count{0};

    bool add(const fs::path& folder, const std::string& name, std::uint32_t mask) {
        int wd = ::inotify_add_watch(fd, folder.c_str(), mask | IN_MASK_ADD | IN_ONLYDIR);
        if (wd < 0) return false;
        names[wd].insert(name);
        return true;
    }

    // The file's own folder for every change of the file, each folder above for its entries.
    bool add_path(const fs::path& file) {
        constexpr std::uint32_t ENTRY = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
        if (!add(file.parent_path(), file.filename().string(), ENTRY | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) return false;
        for (fs::path child = file.parent_path(); child.has_relative_path(); child = child.parent_path())
            if (!add(child.parent_path(), child.filename().string(), ENTRY)) return false;
        return true;
    }
};

ChangeWatch::ChangeWatch(const std::vector<std::string>& files) : impl_(std::make_unique<Impl>()) {
    impl_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl_->fd < 0) return;
    bool ok = true;
    for (const std::string& fn : files) {
        std::error_code ec;
        const fs::path p = fs::absolute(fn, ec).lexically_normal();
        ok = ok && !ec && p.has_filename() && impl_->add_path(p);
        // A link is followed when the file is read: its target's path is watched as well.
        const fs::path target = fs::weakly_canonical(p, ec);
        if (ok && !ec && target != p) ok = impl_->add_path(target);
    }
    impl_->ok = ok;
}

ChangeWatch::~ChangeWatch() {
    if (impl_->fd >= 0) ::close(impl_->fd);
}

bool ChangeWatch::watching() const { return impl_->ok && !impl_->broken; }

std::uint64_t ChangeWatch::changes() {
    Impl& w = *impl_;
    {
        // While another thread empties the queue, its count is not raised yet: wait for it.
        std::shared_lock<std::shared_mutex> looking(w.mutex);
        int queued = 0;
        if (::ioctl(w.fd, FIONREAD, &queued) == 0 && queued == 0) return w.count;
    }
    std::unique_lock<std::shared_mutex> emptying(w.mutex);
    bool changed = false;
    alignas(inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = ::read(w.fd, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) {
                changed = true;
                w.broken = true;
            }
            break;
        }
        for (const char* at = buf; at < buf + n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + ev->len;
            if (ev->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                changed = true;
                w.broken = true;
                continue;
            }
            auto it = w.names.find(ev->wd);
            if (ev->len > 0 && it != w.names.end() && it->second.count(ev->name)) changed = true;
        }
    }
    if (changed) ++w.count;
    return w.count;
}
#else
struct ChangeWatch::Impl {};
ChangeWatch::ChangeWatch(const std::vector<std::string>&) {}
ChangeWatch::~ChangeWatch() = default;
bool ChangeWatch::watching() const { return false; }
std::uint64_t ChangeWatch::changes() { return 0; }
#endif

std::string host_name() {
    char buf[256] = {};
    return ::gethostname(buf, sizeof buf - 1) == 0 ? std::string(buf) : std::string();
}

std::string network_host_name() { return host_name(); }

fs::path executable_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

void* load_library(const fs::path& fn) {
    void* library = ::dlopen(fn.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) throw std::runtime_error("cannot load " + fn.string() + ": " + ::dlerror());
    return library;
}

void* library_symbol(void* library, const char* name) {
    void* symbol = ::dlsym(library, name);
    if (!symbol) throw std::runtime_error(std::string("no symbol ") + name + " in a loaded library");
    return symbol;
}

void set_current_thread_name(const std::string& name) {
    // Linux keeps at most 15 characters; the log keeps the whole name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

bool has_stderr() { return fcntl(STDERR_FILENO, F_GETFD) != -1; }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

void set_binary_stdout() {}

struct ConsoleInterrupt::Previous {
    struct sigaction action {};
};

ConsoleInterrupt::ConsoleInterrupt(std::atomic<bool>& flag) : previous_(new Previous) {
    interrupt_flag = &flag;
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &previous_->action);
}

ConsoleInterrupt::~ConsoleInterrupt() {
    sigaction(SIGINT, &previous_->action, nullptr);
    interrupt_flag = nullptr;
    delete previous_;
}

std::tm utc_time(std::time_t t) {
    std::tm out{};
    gmtime_r(&t, &out);
    return out;
}

std::tm local_time(std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

bool wait_readable(SocketHandle socket, std::chrono::milliseconds wait) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + wait;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        pollfd p{socket, POLLIN, 0};
        int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n < 0 && errno == EINTR) continue;  // a signal is no time out; wait for the rest
        return n != 0;
    }
}

// The wait is the read: SO_RCVTIMEO bounds it. A time-out no longer than what is left keeps the
// deadline; one that ends early only costs another turn, so it is set anew only when it would
// end past the deadline or before half of what is left (a keep-alive wait after another sets
// nothing: one system call a request).
std::optional<std::size_t> receive_until(SocketHandle socket, char* data, std::size_t size,
                                         std::chrono::steady_clock::time_point deadline,
                                         std::chrono::microseconds& wait_in_force, std::error_code& ec) {
    ec.clear();
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (wait_in_force.count() == 0 || wait_in_force > left || wait_in_force < left / 2) {
            timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
            if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
                ec = last_error();
                return std::nullopt;
            }
            wait_in_force = left;
        }
        ssize_t n = ::recv(socket, data, size, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            ec = last_error();
            return std::nullopt;
        }
    }
}

}  // namespace plantlib::platform
