#include "plantlib/system/threads.h"

#include "plantlib/system/log.h"
#include "plantlib/system/platform.h"

namespace plantlib {

std::thread start_thread(std::string name, std::function<void()> fn) {
    return std::thread([name = std::move(name), fn = std::move(fn)] {
        platform::set_current_thread_name(name);
        try {
            fn();
        } catch (...) {
            log_current_exception(spdlog::level::critical, "unhandled exception in thread " + name);
        }
    });
}

}  // namespace plantlib
