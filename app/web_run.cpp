#include "app/web_run.h"

#include "app/glo.h"
#include "app/web_routes.h"
#include "plantlib/system/log.h"
#include "plantlib/system/platform.h"
#include "plantlib/system/threads.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

namespace tevo {

static constexpr std::uint16_t PORT = 7780;
// Further host names and origins of the plant's own pages, in the working folder.
static constexpr const char* WEB_ALLOW_FN = "web_allow.txt";
static constexpr std::chrono::seconds WAIT_STEP{1};
// How soon an interrupt ends the wait: a second would be long for someone at the terminal.
static constexpr std::chrono::milliseconds INTERRUPT_POLL{50};

// Raised by the interrupt handler, which may do nothing else.
static std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// One wait step; true as soon as an interrupt has come.
static bool _wait_for_interrupt(std::chrono::milliseconds step) {
    auto until = std::chrono::steady_clock::now() + step;
    while (std::chrono::steady_clock::now() < until) {
        if (interrupted) return true;
        std::this_thread::sleep_for(INTERRUPT_POLL);
    }
    return interrupted;
}

int web_mode_run() {
    WebInterface& web = web_interface();
    if (glo.caps) web.set_captions(*glo.caps);
    plantlib::SiteGuard guard = plantlib::SiteGuard::with_allow_list(WEB_ALLOW_FN);
    if (guard.allowed_count() > 0) spdlog::info("using {} in the working folder, entries: {}", WEB_ALLOW_FN, guard.allowed_count());
    web.set_site_guard(std::move(guard));
    // While the server runs, an interrupt from the terminal (Ctrl+C) is a request to stop.
    plantlib::platform::ConsoleInterrupt interrupt_guard(interrupted);
    interrupted = false;
    spdlog::debug("starting web");
    // A server that cannot listen (the port taken past its retries) ends the program: running
    // on without it would look alive and serve nobody.
    std::atomic<bool> server_ended{false};
    std::exception_ptr failure;
    std::thread server = plantlib::start_thread("web_server", [&] {
        try {
            web.start(PORT);
        } catch (...) {
            failure = std::current_exception();
        }
        server_ended = true;
    });
    while (glo._run2 && !server_ended) {
        plantlib::flush_log();  // the access lines of the last second
        if (_wait_for_interrupt(WAIT_STEP)) {
            spdlog::info("interrupted");
            break;
        }
    }
    spdlog::debug("stopping web");
    web.stop();
    server.join();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (...) {
            spdlog::critical("cannot listen on port {}, the web mode ends: {}", PORT, plantlib::explain_current_exception());
        }
        return 1;
    }
    return 0;
}

}  // namespace tevo
