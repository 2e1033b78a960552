// The platform module on Windows.
#include "plantlib/system/platform.h"
#include "plantlib/system/platform_internal.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// winsock2.h before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace plantlib::platform {

using detail::fail;

namespace {

// Windows codes that have a standard meaning; the rest keep only their own number and text.
int errno_for(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_MOD_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_DRIVE_LOCKED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case WSAEACCES: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
    case ERROR_LOCK_FAILED: return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_HANDLE:
    case WSAENOTSOCK: return EBADF;
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_NEGATIVE_SEEK:
    case WSAEINVAL: return EINVAL;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
    case WSAEMFILE: return EMFILE;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_SUPPORTED:
    case WSAEOPNOTSUPP: return ENOTSUP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case WSAESHUTDOWN: return EPIPE;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE: return EIO;
    case ERROR_OPERATION_ABORTED: return ECANCELED;
    case ERROR_TIMEOUT:
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAEINTR: return EINTR;
    case WSAEWOULDBLOCK: return EWOULDBLOCK;
    case WSAEINPROGRESS: return EINPROGRESS;
    case WSAECONNRESET: return ECONNRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAENOTCONN: return ENOTCONN;
    case WSAENOBUFS: return ENOBUFS;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    default: return 0;
    }
}

class WindowsCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }

    std::string message(int code) const override {
        char* text = nullptr;
        DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                                 reinterpret_cast<char*>(&text), 0, nullptr);
        std::string out = n && text ? std::string(text, n) : std::string();
        if (text) LocalFree(text);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
            out.pop_back();
        if (out.empty()) out = "error " + std::to_string(static_cast<unsigned long>(code));
        return out;
    }

    std::error_condition default_error_condition(int code) const noexcept override {
        int e = errno_for(static_cast<DWORD>(code));
        return e ? std::error_condition(e, std::generic_category()) : std::error_condition(code, *this);
    }
};

const WindowsCategory WINDOWS_CATEGORY;

std::wstring widened(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// A file handle closed at the end of its scope.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// A file's access list and how to give it to another: a file given its own rights (the control
// system's account only) keeps them; one that inherits from its folder goes on inheriting.
// Giving the owner away needs a privilege that the program does not have, and the list is what
// grants access, so the owner is left alone.
struct AccessList {
    std::unique_ptr<void, HLOCAL (*)(HLOCAL)> descriptor{nullptr, LocalFree};
    PACL dacl = nullptr;
    SECURITY_INFORMATION what = 0;  // 0: nothing to give (a file system without access lists)
};

AccessList access_list_of(const fs::path& old_file) {
    AccessList a;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD r = GetNamedSecurityInfoW(old_file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &a.dacl, nullptr, &sd);
    if (r == ERROR_NOT_SUPPORTED || r == ERROR_INVALID_FUNCTION) return a;
    if (r != ERROR_SUCCESS) fail("cannot read the access rights of", old_file, system_error_code(r));
    a.descriptor.reset(sd);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(sd, &control, &revision))
        fail("cannot read the access rights of", old_file, last_error());
    a.what = DACL_SECURITY_INFORMATION |
             ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    return a;
}

void check_access_given(DWORD r, const fs::path& p) {
    if (r != ERROR_SUCCESS && r != ERROR_NOT_SUPPORTED && r != ERROR_INVALID_FUNCTION && r != ERROR_PRIVILEGE_NOT_HELD)
        fail("cannot give the access rights to", p, system_error_code(r));
}

// Another program that holds the target open without delete sharing (a reader, a virus
// scanner, a backup) blocks the rename only while it has the file open.
constexpr int REPLACE_ATTEMPTS = 20;
constexpr DWORD REPLACE_RETRY_PAUSE_MS = 50;

std::atomic<std::atomic<bool>*> interrupt_flag{nullptr};

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (std::atomic<bool>* flag = interrupt_flag.load()) flag->store(true);
    return TRUE;
}

}  // namespace

std::error_code system_error_code(unsigned long code) {
    return std::error_code(static_cast<int>(code), WINDOWS_CATEGORY);
}

std::error_code last_error() { return system_error_code(GetLastError()); }

NewFile::NewFile(const fs::path& p, CreateMode mode) : path_(p) {
    // CREATE_NEW fails on any existing name, a link included, and never follows one.
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, FILE_SHARE_READ, nullptr,
                           mode == CreateMode::exclusive ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("cannot create", p, last_error());
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

NewFile::~NewFile() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void NewFile::copy_access_from(const fs::path& old_file) {
    std::error_code ec;
    fs::file_status old = fs::status(old_file, ec);
    if (ec || !fs::is_regular_file(old)) return;
    read_only_ = (old.permissions() & fs::perms::owner_write) == fs::perms::none;
    AccessList list = access_list_of(old_file);
    if (list.what)
        check_access_given(SetSecurityInfo(reinterpret_cast<HANDLE>(handle_), SE_FILE_OBJECT, list.what, nullptr,
                                           nullptr, list.dacl, nullptr),
                           path_);
}

void NewFile::write(std::string_view bytes) {
    if (std::error_code injected = InjectedFault::at(FaultStep::write)) fail("cannot write", path_, injected);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data, chunk, &written, nullptr))
            fail("cannot write", path_, last_error());
        data += written;
        left -= written;
    }
}

void NewFile::sync_and_close() {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    if (std::error_code injected = InjectedFault::at(FaultStep::fsync)) fail("cannot flush", path_, injected);
    if (!FlushFileBuffers(h)) fail("cannot flush", path_, last_error());
    handle_ = -1;
    if (!CloseHandle(h)) fail("cannot write", path_, last_error());
    if (read_only_) {
        DWORD attributes = GetFileAttributesW(path_.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !SetFileAttributesW(path_.c_str(), attributes | FILE_ATTRIBUTE_READONLY))
            fail("cannot give the access rights to", path_, last_error());
    }
}

void fsync_file(const fs::path& p) {
    Handle f(CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (f.h == INVALID_HANDLE_VALUE) fail("cannot open for flushing", p, last_error());
    if (std::error_code injected = InjectedFault::at(FaultStep::fsync)) fail("cannot flush", p, injected);
    if (!FlushFileBuffers(f.h)) fail("cannot flush", p, last_error());
}

// The rename's write-through makes it durable; a test's fault stands for that step failing.
void fsync_directory(const fs::path& dir) {
    if (std::error_code injected = InjectedFault::at(FaultStep::folder_flush))
        fail("cannot flush directory", dir.empty() ? fs::path(".") : dir, injected);
}

std::FILE* open_new_text_file(const fs::path& p) {
    // The C runtime's "x" mode is newer than the msvcrt.dll that MinGW programs use.
    int fd = _wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* f = _wfdopen(fd, L"w");
    if (!f) {
        int err = errno;
        _close(fd);
        errno = err;
    }
    return f;
}

void replace_file(const fs::path& from, const fs::path& to) {
    if (std::error_code injected = InjectedFault::at(FaultStep::rename)) fail("cannot replace", to, injected);
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            fsync_directory(to.parent_path());
            return;
        }
        DWORD err = GetLastError();
        bool held = err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION || err == ERROR_ACCESS_DENIED;
        if (!held || attempt >= REPLACE_ATTEMPTS) fail("cannot replace", to, system_error_code(err));
        Sleep(REPLACE_RETRY_PAUSE_MS);
    }
}

void copy_access(const fs::path& old_file, const fs::path& new_file) {
    std::error_code ec;
    fs::file_status old = fs::status(old_file, ec);
    if (ec || !fs::is_regular_file(old)) return;
    fs::permissions(new_file, old.permissions(), fs::perm_options::replace);  // the read-only attribute
    AccessList list = access_list_of(old_file);
    if (!list.what) return;
    std::wstring target = new_file.wstring();
    check_access_given(
        SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, list.what, nullptr, nullptr, list.dacl, nullptr), new_file);
}

std::optional<std::string> read_file_if_openable(const fs::path& fn) {
    std::error_code ec;
    if (fs::is_directory(fn, ec)) return std::nullopt;
    std::ifstream f(fn, std::ios::binary);
    if (!f) return std::nullopt;
    std::string bytes;
    std::error_code size_ec;
    std::uintmax_t size = fs::file_size(fn, size_ec);
    if (!size_ec) bytes.reserve(static_cast<std::size_t>(size));
    char buf[1 << 16];
    while (f.read(buf, sizeof buf) || f.gcount() > 0) bytes.append(buf, static_cast<std::size_t>(f.gcount()));
    if (f.bad()) fail("cannot read", fn, std::make_error_code(std::errc::io_error));
    return bytes;
}

std::FILE* open_regular_for_append(const fs::path& p, bool& created) {
    created = false;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused below.
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_for(GetLastError());
        return nullptr;
    }
    created = GetLastError() != ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool got = GetFileInformationByHandle(h, &info) != 0;
    if (!got || GetFileType(h) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        const bool link = got && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        CloseHandle(h);
        errno = link ? ELOOP : EINVAL;
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_TEXT);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "a+");
    if (!f) _close(fd);
    return f;
}

bool remove_file_unless_in_use(const fs::path& p) {
    if (DeleteFileW(p.c_str())) return true;
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) return false;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    fail("cannot remove", p, system_error_code(code));
}

bool lock_until_closed(std::FILE* f) {
    if (std::error_code injected = InjectedFault::at(FaultStep::lock)) {
        errno = injected.value();
        return false;
    }
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    if (h == INVALID_HANDLE_VALUE) return false;
    // Windows locks keep every other handle from the bytes they cover: one byte far beyond any
    // journal's end is a lock among the appenders alone, and readers go on reading.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return true;
    errno = errno_for(GetLastError());
    return false;
}

FolderLock::FolderLock(const fs::path& folder) : handle_(0) {
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    std::error_code ec;
    fs::path full = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    if (ec) fail("cannot lock the folder", dir, ec);
    if (std::error_code injected = InjectedFault::at(FaultStep::lock)) fail("cannot lock the folder", dir, injected);
    // Names of kernel objects take no backslash and at most MAX_PATH characters: the name
    // carries a hash of the folder's path, in one case as the file system compares it.
    std::wstring name = full.wstring();
    CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : name) hash = (hash ^ static_cast<std::uint64_t>(c)) * 1099511628211ull;
    std::wstring object = L"Local\\plantlib-folder-";
    for (int shift = 60; shift >= 0; shift -= 4) object += L"0123456789abcdef"[(hash >> shift) & 0xF];
    HANDLE m = CreateMutexW(nullptr, FALSE, object.c_str());
    if (!m) fail("cannot lock the folder", dir, last_error());
    // An abandoned mutex (its holder died) is ours as well: a sibling found then is a stale one.
    const DWORD waited = WaitForSingleObject(m, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        std::error_code err = last_error();
        CloseHandle(m);
        fail("cannot lock the folder", dir, err);
    }
    handle_ = reinterpret_cast<std::intptr_t>(m);
}

FolderLock::~FolderLock() {
    HANDLE m = reinterpret_cast<HANDLE>(handle_);
    ReleaseMutex(m);
    CloseHandle(m);
}

bool flush_to_disk(std::FILE* f) {
    if (std::error_code injected = InjectedFault::at(FaultStep::fsync)) {
        errno = injected.value();
        return false;
    }
    return std::fflush(f) == 0 && _commit(_fileno(f)) == 0;
}

bool is_pipe_or_device(std::FILE*) { return false; }

std::optional<std::size_t> read_when_ready(std::FILE* f, char* buf, std::size_t n, std::chrono::milliseconds) {
    const std::size_t got = std::fread(buf, 1, n, f);
    if (got == 0 && std::ferror(f)) throw std::system_error(errno, std::generic_category(), "read");
    return got;
}

FileIdentity file_identity(const std::string& fn) {
    // No inode and no change time: the kind, size and modification time stand for them.
    FileIdentity id;
    std::error_code ec;
    const fs::path p = fs::u8path(fn);
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return id;
    id.exists = true;
    id.device = static_cast<std::uint64_t>(st.type());
    if (fs::is_regular_file(st)) id.size = static_cast<std::int64_t>(fs::file_size(p, ec));
    const auto t = fs::last_write_time(p, ec);
    id.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    id.ctime_ns = id.mtime_ns;
    return id;
}

FileChangeNotice::FileChangeNotice(const fs::path& fn) : name_(fn.filename().string()) {
    const fs::path dir = fn.has_parent_path() ? fn.parent_path() : fs::path(".");
    HANDLE h = FindFirstChangeNotificationW(
        dir.wstring().c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (h != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(h);
}

FileChangeNotice::~FileChangeNotice() {
    if (handle_ != -1) FindCloseChangeNotification(reinterpret_cast<HANDLE>(handle_));
}

bool FileChangeNotice::wait(std::chrono::milliseconds most) {
    if (handle_ != -1) {
        HANDLE h = reinterpret_cast<HANDLE>(handle_);
        const DWORD r = WaitForSingleObject(h, static_cast<DWORD>(most.count()));
        if (r == WAIT_OBJECT_0) {
            FindNextChangeNotification(h);
            return true;
        }
        if (r == WAIT_TIMEOUT) return false;
    }
    std::this_thread::sleep_for(most);
    return false;
}

void* load_library(const fs::path& fn) {
    HMODULE library = ::LoadLibraryW(fn.wstring().c_str());
    if (!library)
        throw std::runtime_error("cannot load " + fn.string() + ": error " + std::to_string(::GetLastError()));
    return reinterpret_cast<void*>(library);
}

void* library_symbol(void* library, const char* name) {
    FARPROC symbol = ::GetProcAddress(reinterpret_cast<HMODULE>(library), name);
    if (!symbol) throw std::runtime_error(std::string("no symbol ") + name + " in a loaded library");
    return reinterpret_cast<void*>(symbol);
}

// No notices here: the answer cache looks at the files itself.
struct ChangeWatch::Impl {};
ChangeWatch::ChangeWatch(const std::vector<std::string>&) {}
ChangeWatch::~ChangeWatch() = default;
bool ChangeWatch::watching() const { return false; }
std::uint64_t ChangeWatch::changes() { return 0; }

std::string host_name() {
    char buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = sizeof buf;
    return GetComputerNameA(buf, &n) ? std::string(buf) : std::string();
}

std::string network_host_name() {
    char name[256] = {};
    DWORD size = sizeof name - 1;  // no socket library needed, unlike gethostname there
    return GetComputerNameExA(ComputerNameDnsHostname, name, &size) ? std::string(name) : std::string();
}

fs::path executable_dir() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) throw std::system_error(last_error(), "cannot find the executable's folder");
        if (n < buf.size()) return fs::path(buf.substr(0, n)).parent_path();
        buf.resize(buf.size() * 2);  // truncated: the name fills the buffer
    }
}

void set_current_thread_name(const std::string& name) {
    // SetThreadDescription came with Windows 10 1607; older systems simply keep unnamed threads.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const SetDescription set_description = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        FARPROC proc = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
        return reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(proc));
    }();
    if (set_description) set_description(GetCurrentThread(), widened(name).c_str());
}

bool has_stderr() {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

void set_binary_stdout() { _setmode(_fileno(stdout), _O_BINARY); }

struct ConsoleInterrupt::Previous {};

ConsoleInterrupt::ConsoleInterrupt(std::atomic<bool>& flag) : previous_(nullptr) {
    interrupt_flag = &flag;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

ConsoleInterrupt::~ConsoleInterrupt() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    interrupt_flag = nullptr;
}

std::tm utc_time(std::time_t t) {
    std::tm out{};
    gmtime_s(&out, &t);
    return out;
}

std::tm local_time(std::time_t t) {
    std::tm out{};
    localtime_s(&out, &t);
    return out;
}

bool wait_readable(SocketHandle socket, std::chrono::milliseconds wait) {
    WSAPOLLFD p{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    return WSAPoll(&p, 1, wait.count() > 0 ? static_cast<INT>(wait.count()) : 0) != 0;
}

// A receive that timed out leaves a Windows socket in no defined state: the wait stays a poll.
std::optional<std::size_t> receive_until(SocketHandle socket, char* data, std::size_t size,
                                         std::chrono::steady_clock::time_point deadline,
                                         std::chrono::microseconds& /*wait_in_force*/, std::error_code& ec) {
    ec.clear();
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!wait_readable(socket, std::max(left, std::chrono::milliseconds(0)))) return std::nullopt;
    int n = ::recv(static_cast<SOCKET>(socket), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    ec = std::error_code(WSAGetLastError(), std::system_category());
    return std::nullopt;
}

}  // namespace plantlib::platform
