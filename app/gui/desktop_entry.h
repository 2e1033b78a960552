// The desktop windows live in a library of their own, loaded by the desktop modes only, so that
// the web mode maps no Qt. The library answers one entry with its two operations.
#pragma once

#include "app/gui/run_gui.h"

namespace tevo {

struct DesktopEntry {
    decltype(&tevo::run_gui) run;
    decltype(&tevo::set_gui_fatal_hook) set_fatal_hook;
};

// The library's file, beside the executable (in the build folder) or, installed, in lib/tevo
// beside its bin folder.
inline constexpr const char* DESKTOP_LIBRARY = "libtevo_desktop.so";
inline constexpr const char* DESKTOP_ENTRY = "tevo_desktop_entry";

}  // namespace tevo

extern "C" const tevo::DesktopEntry* tevo_desktop_entry();
