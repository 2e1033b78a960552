// What differs between the plant computers' Windows and the Linux the software is built and
// tested on, in one place: the rest of plantlib, the application and plantctl are written once
// over these calls. Paths keep the plant's forward slashes on both systems; on Windows an
// absolute "/kelda/..." names the root of the current drive, as for the plant's other programs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace plantlib::platform {

#ifdef _WIN32
inline constexpr bool WINDOWS = true;
// The line end of the text files that this system's programs write.
inline constexpr std::string_view HOST_LINE_END = "\r\n";
// A socket as the system names it (SOCKET on Windows, a descriptor elsewhere).
using SocketHandle = std::uintptr_t;
#else
inline constexpr bool WINDOWS = false;
inline constexpr std::string_view HOST_LINE_END = "\n";
using SocketHandle = int;
#endif

// Whether a listening socket should take SO_REUSEADDR: on Linux it lets a restarted program
// listen while the last run's connections linger in TIME_WAIT; on Windows the same option
// would let a second program take the port.
inline constexpr bool LISTEN_WITH_REUSE_ADDRESS = !WINDOWS;

// ---- errors

// The failure of the last system call of this thread (errno; GetLastError on Windows). Windows
// codes keep their number and text and compare equal to the std::errc they mean
// (ERROR_FILE_NOT_FOUND == std::errc::no_such_file_or_directory, a sharing violation ==
// std::errc::device_or_resource_busy, ...).
std::error_code last_error();

// A Windows error code (from GetLastError or WSAGetLastError) as an error_code like the above;
// on other systems the number is taken as an errno value.
std::error_code system_error_code(unsigned long code);

// ---- files

// How write_file creates the file.
enum class CreateMode {
    truncate,   // a new file, or an existing one emptied (a link is followed)
    exclusive,  // only a new file: fails with file_exists when anything bears the name, a link included
};

// A file being written, through its open handle: created, given another file's access rights,
// written, flushed to the disk and closed. New files get the system's default access rights
// (0644 before the umask). Every call throws std::filesystem::filesystem_error naming the file;
// a file left behind half-written is the caller's to remove.
class NewFile {
public:
    NewFile(const std::filesystem::path& p, CreateMode mode);
    ~NewFile();  // closes without flushing when sync_and_close was not reached
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // The access rights of old_file, as copy_access gives them, set through the handle (so
    // nothing that appears at the name meanwhile is changed). Nothing when old_file is no
    // regular file.
    void copy_access_from(const std::filesystem::path& old_file);
    void write(std::string_view bytes);
    // Flushes to the disk (fsync; FlushFileBuffers on Windows) and closes; a close that fails
    // may mean the data never reached the disk and throws too.
    void sync_and_close();

private:
    std::filesystem::path path_;
    std::intptr_t handle_;
    bool read_only_ = false;  // Windows: given after the close, or no write could follow
};

// Creates p afresh (never an existing name, never through a link) as a text stream for writing:
// "\n" becomes the system's line end. nullptr with errno set when it cannot.
std::FILE* open_new_text_file(const std::filesystem::path& p);

// Writes bytes into p through a NewFile and flushes them to the disk before it returns.
void write_file(const std::filesystem::path& p, std::string_view bytes, CreateMode mode);

// Flushes a written file to the disk. Throws filesystem_error.
void fsync_file(const std::filesystem::path& p);

// Flushes a directory's entries (a rename done in it) to the disk. On Windows the rename is
// made durable by replace_file itself and this does nothing (but fail when a test says so).
// Throws filesystem_error.
void fsync_directory(const std::filesystem::path& dir);

// Moves from over to in one step, replacing to, and returns once the rename is on the disk
// (the directory flushed; MOVEFILE_WRITE_THROUGH on Windows). On Windows a target that another
// program holds open (a reader without delete sharing, a virus scanner) is tried again for a
// short while before the failure is reported. Throws filesystem_error naming to.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives new_file the access rights of old_file: the permission bits and, where the system lets
// us, the owner and group (Linux); the read-only attribute and the access list (Windows).
// Nothing when old_file is no regular file. Throws filesystem_error on a real failure; a lack
// of privilege to give the owner away is none.
void copy_access(const std::filesystem::path& old_file, const std::filesystem::path& new_file);

// The whole content of a file; nullopt when it cannot be opened or is a folder. Throws
// filesystem_error when a file that opened cannot be read to its end.
std::optional<std::string> read_file_if_openable(const std::filesystem::path& fn);

// Removes whatever bears the name (a file, a link anywhere, a folder, a socket): only the name
// goes, never what a link points to. Nothing when the name is free. Throws filesystem_error.
void remove_name(const std::filesystem::path& p);

// Opens a file for reading and appending (as "a+"), creating it when missing, but never through
// a symbolic link (or, on Windows, another reparse point) at its name, and only when it is a
// regular file: nullptr otherwise, with errno set (ELOOP for a link, EINVAL for no regular
// file). created tells whether this call made the file.
std::FILE* open_regular_for_append(const std::filesystem::path& p, bool& created);

// Removes a file unless another program holds it open in a way that forbids its removal (a
// sharing violation on Windows; never on POSIX systems, where an open file can go): false then,
// and the file stays. True when it is removed or already gone. Throws filesystem_error for any
// other failure.
bool remove_file_unless_in_use(const std::filesystem::path& p);

// Holds the file of an open stream locked against the other holders of this lock until the
// stream is closed; waits while another holds it. Readers are not kept out. False with errno
// set when it cannot.
bool lock_until_closed(std::FILE* f);

// While it lives, no other FolderLock on the same folder, in this process or another, is
// held: writers of one folder's files take turns (flock on the folder; on Windows a named
// mutex of the folder's full path, so no file is left in the plant's folders). Throws
// filesystem_error naming the folder.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    std::intptr_t handle_;
};

// The lock file of a plant file: its real path (a link followed), absolute, with ".lock".
std::filesystem::path file_lock_name(const std::filesystem::path& file);

// While it lives, no other FileLock on the same file is held, in this process or another, in
// any logon session: every writer of a plant file reads, changes and replaces it under this
// lock. It lives on the lock file beside the file (flock; LockFileEx on Windows), which stays
// there, and the system releases it when its holder ends in any way. Waits at most wait for
// another holder, then throws filesystem_error naming the file (errc::timed_out); also when the
// lock file cannot be opened.
class FileLock {
public:
    FileLock(const std::filesystem::path& file, std::chrono::milliseconds wait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    std::intptr_t handle_;
};

// Writes bytes into a stream and hands them to the system (fwrite and fflush); false with errno
// set when it cannot.
bool write_to_stream(std::FILE* f, std::string_view bytes);

// Flushes a stream and its file to the disk; false with errno set when either fails.
bool flush_to_disk(std::FILE* f);

// Whether an open stream is a pipe or a device, whose bytes come when the writer likes (never on
// Windows, where such streams are not read through here).
bool is_pipe_or_device(std::FILE* f);

// Waits up to wait for bytes on a pipe or device and reads what has come (0 at its end);
// nullopt when nothing came. Throws std::system_error.
std::optional<std::size_t> read_when_ready(std::FILE* f, char* buf, std::size_t n, std::chrono::milliseconds wait);

// What tells that a file changed: device and inode, size, modification and change times (on
// Windows the file's kind, size and modification time stand for them). A path that names
// nothing has the identity of absence; a link is followed.
struct FileIdentity {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity file_identity(const std::string& fn);

// Tells when a file may have changed (written, created, replaced, removed), where the system
// can: inotify on its folder on Linux, a change notification on its folder on Windows. Changes
// to other files of the folder may wake it too (Windows names none), so a waker looks at the
// file itself. A notice that cannot be set up (no such folder) only waits.
class FileChangeNotice {
public:
    explicit FileChangeNotice(const std::filesystem::path& fn);
    ~FileChangeNotice();
    FileChangeNotice(const FileChangeNotice&) = delete;
    FileChangeNotice& operator=(const FileChangeNotice&) = delete;

    // true as soon as a change may have come since the notice was made or last woke; false
    // when the wait ran out first.
    bool wait(std::chrono::milliseconds most);

private:
    std::intptr_t handle_ = -1;  // the system's handle; -1: none
    std::string name_;           // the file's name in its folder
};

// Notices from the system of changes to a few files: each file's folder is watched for writes,
// replacements, removals and creations of the file, and every folder above it for the renames
// and removals that would make the path name another file. Where the system gives no notices
// (on Windows here), or a folder on a path cannot be watched or goes away, the watch is not
// watching() and its user must look at the files itself. Notices do not come for changes made
// on other computers to a network file system.
class ChangeWatch {
public:
    explicit ChangeWatch(const std::vector<std::string>& files);  // a relative path: to the working folder
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    bool watching() const;
    // A count that grows with the notices of changes to the files: a change that a process
    // completed before this call began is counted in its answer. One system call when nothing
    // came. Safe for any number of threads.
    std::uint64_t changes();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// This computer's name; empty when the system does not tell.
std::string host_name();

// This computer's name as the network knows it (the DNS host name on Windows, which may be
// longer than the name above); empty when the system does not tell.
std::string network_host_name();

// The folder that holds the running executable.
std::filesystem::path executable_dir();

// A shared library loaded for the rest of the process (never unloaded: its code may still run
// at exit), with its symbols bound now. Throws std::runtime_error with the system's reason.
void* load_library(const std::filesystem::path& fn);
// The address of a symbol of a loaded library. Throws std::runtime_error when it has none.
void* library_symbol(void* library, const char* name);

// ---- processes and threads

// Names the calling thread for debuggers and process lists (Linux keeps 15 characters).
void set_current_thread_name(const std::string& name);

// Whether the process has a standard error stream to write to (a windowed start has none).
bool has_stderr();

// Whether standard error is a terminal (a console on Windows), where a progress bar may redraw.
bool stderr_is_terminal();

// Standard output passes bytes unchanged (no LF to CR LF on Windows), for bytes that carry
// their line ends already.
void set_binary_stdout();

// While it lives, an interrupt from the terminal (Ctrl+C; Ctrl+Break too on Windows) raises the
// flag instead of ending the process; the previous handling comes back with its end. One at a
// time; the flag must outlive it.
class ConsoleInterrupt {
public:
    explicit ConsoleInterrupt(std::atomic<bool>& flag);
    ~ConsoleInterrupt();
    ConsoleInterrupt(const ConsoleInterrupt&) = delete;
    ConsoleInterrupt& operator=(const ConsoleInterrupt&) = delete;

private:
    struct Previous;
    Previous* previous_;
};

// ---- time, sockets, type names

// Calendar time in UTC and in the local time zone, as gmtime_r and localtime_r give it.
std::tm utc_time(std::time_t t);
std::tm local_time(std::time_t t);

// Whether the socket turns readable (data, end of stream or an error) within the wait. A
// failed wait answers true, so that the read that follows meets the error.
bool wait_readable(SocketHandle socket, std::chrono::milliseconds wait);

// Reads what the socket has into data, waiting for it until the deadline: the number of bytes
// read (0 at the end of the stream), nullopt when the deadline passed first, or nullopt with ec
// set when the read failed. The wait is the read itself where the system allows (no readiness
// poll before every read), bounded by a receive time-out on the socket that is changed only when
// it would end past the deadline or far before it: wait_in_force holds the one set (zero at
// first), for the caller to keep with the socket.
std::optional<std::size_t> receive_until(SocketHandle socket, char* data, std::size_t size,
                                         std::chrono::steady_clock::time_point deadline,
                                         std::chrono::microseconds& wait_in_force, std::error_code& ec);

// A type's name as the source spells it, from type_info::name().
std::string demangle(const char* name);

// The type of the exception being handled, for a failure that is no std::exception; empty
// when the compiler's runtime cannot tell.
std::string current_exception_type_name();

// ---- faults on demand, for tests

// The steps of a save that a test can make fail: writing the bytes, flushing them to the disk
// (fsync; FlushFileBuffers, _commit), the rename over the target, the flush of the folder's
// entries (on Windows the write-through of the rename), and a lock (a folder's or a file's).
enum class FaultStep { write, fsync, rename, folder_flush, lock };

// "write", "fsync", "rename", "folder flush", "lock"
const char* fault_step_name(FaultStep step);

// While it lives, the nth call of the step from now on, in any thread, fails with the error as
// the system's own failure would (the same exception and message, errno set where the call
// answers through errno); the calls before and after it succeed. One at a time; tests only.
// Without one, a step costs one relaxed load of a pointer next to its system call.
class InjectedFault {
public:
    explicit InjectedFault(FaultStep step, std::errc error = std::errc::io_error, int nth = 1);
    ~InjectedFault();
    InjectedFault(const InjectedFault&) = delete;
    InjectedFault& operator=(const InjectedFault&) = delete;

    // Whether the step was called often enough to fail.
    bool happened() const;

    // The error for a call of the step now: the injected one, or none. The platform module's own.
    static std::error_code at(FaultStep step);

private:
    FaultStep step_;
    std::errc error_;
    int left_;
    bool happened_ = false;
};

// Hands memory that the allocator holds free back to the system, where the allocator keeps it
// per thread otherwise (glibc's arenas); nothing where there is no such thing to do.
void release_free_memory();

}  // namespace plantlib::platform
