#include "plantlib/system/platform.h"
#include "plantlib/system/platform_internal.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <memory>
#include <typeinfo>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if !defined(_MSC_VER)
#include <cxxabi.h>
#endif

namespace fs = std::filesystem;

namespace plantlib::platform {

using detail::fail;

void remove_name(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec || !fs::exists(st)) return;
    // remove_all follows no link, neither the name's own nor one inside a folder.
    if (fs::is_directory(st))
        fs::remove_all(p, ec);
    else
        fs::remove(p, ec);
    if (ec) fail("cannot remove", p, ec);
}

void write_file(const fs::path& p, std::string_view bytes, CreateMode mode) {
    NewFile f(p, mode);
    f.write(bytes);
    f.sync_and_close();
}

namespace {

// Set and cleared under the mutex; read without it first, so that a step without a fault costs
// one load.
std::atomic<InjectedFault*> armed_fault{nullptr};
std::mutex fault_mutex;

}  // namespace

bool write_to_stream(std::FILE* f, std::string_view bytes) {
    if (std::error_code injected = InjectedFault::at(FaultStep::write)) {
        errno = injected.value();
        return false;
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
}

const char* fault_step_name(FaultStep step) {
    switch (step) {
        case FaultStep::write: return "write";
        case FaultStep::fsync: return "fsync";
        case FaultStep::rename: return "rename";
        case FaultStep::folder_flush: return "folder flush";
        case FaultStep::lock: return "lock";
    }
    return "?";
}

InjectedFault::InjectedFault(FaultStep step, std::errc error, int nth) : step_(step), error_(error), left_(nth) {
    std::lock_guard<std::mutex> lock(fault_mutex);
    if (armed_fault.load()) throw std::logic_error("one injected fault at a time");
    armed_fault.store(this);
}

InjectedFault::~InjectedFault() {
    std::lock_guard<std::mutex> lock(fault_mutex);
    armed_fault.store(nullptr);
}

bool InjectedFault::happened() const {
    std::lock_guard<std::mutex> lock(fault_mutex);
    return happened_;
}

std::error_code InjectedFault::at(FaultStep step) {
    if (!armed_fault.load(std::memory_order_relaxed)) [[likely]]
        return {};
    std::lock_guard<std::mutex> lock(fault_mutex);
    InjectedFault* f = armed_fault.load();
    if (!f || f->step_ != step || f->left_ <= 0 || --f->left_ != 0) return {};
    f->happened_ = true;
    return std::make_error_code(f->error_);
}

std::string demangle(const char* name) {
#if defined(_MSC_VER)
    return name;  // MSVC's type names are readable already
#else
    // GCC and Clang, MinGW's included, use the Itanium names.
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && d ? std::string(d.get()) : std::string(name);
#endif
}

std::string current_exception_type_name() {
#if defined(_MSC_VER)
    return {};
#else
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t ? demangle(t->name()) : std::string();
#endif
}

// The sanitizers bring their own allocator; glibc's arenas are not theirs, and trimming them faults.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TEVO_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TEVO_OWN_ALLOCATOR 1
#endif

void release_free_memory() {
#if defined(__GLIBC__) && !defined(TEVO_OWN_ALLOCATOR)
    malloc_trim(0);
#endif
}

}  // namespace plantlib::platform
