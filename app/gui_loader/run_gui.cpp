// The desktop modes of the executable: the windows' library is loaded on the first call of
// run_gui, so the web mode never maps Qt. The fatal hook waits here until the windows exist.
#include "app/gui/desktop_entry.h"
#include "plantlib/system/platform.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace tevo {

namespace fs = std::filesystem;

static std::mutex desktop_mutex;
static const DesktopEntry* desktop = nullptr;  // under desktop_mutex
static std::function<void()> fatal_hook;       // under desktop_mutex, until the library is loaded

static const DesktopEntry& _desktop() {
    std::lock_guard<std::mutex> lock(desktop_mutex);
    if (!desktop) {
        const fs::path dir = plantlib::platform::executable_dir();
        fs::path fn = dir / DESKTOP_LIBRARY;
        if (!fs::exists(fn)) fn = dir.parent_path() / "lib" / "tevo" / DESKTOP_LIBRARY;
        void* library = plantlib::platform::load_library(fn);
        auto entry = reinterpret_cast<const DesktopEntry* (*)()>(plantlib::platform::library_symbol(library, DESKTOP_ENTRY));
        desktop = entry();
        desktop->set_fatal_hook(std::move(fatal_hook));
        fatal_hook = nullptr;
    }
    return *desktop;
}

void run_gui(bool quick, const plantlib::Record& node_counts, const plantlib::Record& placements,
             const std::optional<std::string>& cfg_fn, const std::optional<std::string>& parameters_ini_fn,
             const plantlib::SiloToBin& silo_to_bin) {
    _desktop().run(quick, node_counts, placements, cfg_fn, parameters_ini_fn, silo_to_bin);
}

void set_gui_fatal_hook(std::function<void()> hook) {
    std::unique_lock<std::mutex> lock(desktop_mutex);
    if (!desktop) {
        fatal_hook = std::move(hook);
        return;
    }
    const DesktopEntry* d = desktop;
    lock.unlock();
    d->set_fatal_hook(std::move(hook));
}

}  // namespace tevo
