#include "app/gui/desktop_entry.h"

// The library is linked with its functions bound to its own definitions, so these are the
// windows' own, not the executable's loader of the same names.
extern "C" __attribute__((visibility("default"))) const tevo::DesktopEntry* tevo_desktop_entry() {
    static const tevo::DesktopEntry entry{&tevo::run_gui, &tevo::set_gui_fatal_hook};
    return &entry;
}
