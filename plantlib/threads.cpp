#include "plantlib/threads.h"

#include "plantlib/log.h"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace plantlib {

static void _set_os_thread_name(const std::string& name) {
#ifndef _WIN32
    // Linux keeps at most 15 characters; the log keeps the whole name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

std::thread start_thread(std::string name, std::function<void()> fn) {
    return std::thread([name = std::move(name), fn = std::move(fn)] {
        _set_os_thread_name(name);
        try {
            fn();
        } catch (...) {
            log_current_exception(spdlog::level::critical, "unhandled exception in thread " + name);
        }
    });
}

}  // namespace plantlib
