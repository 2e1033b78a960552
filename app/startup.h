// The program's main sequence after discovery: load everything the mode needs into glo, start
// the quit-file watcher and the save worker, run the mode, shut down in order.
#pragma once

#include "plantlib/plant/plant_files.h"

namespace tevo {

// Returns the exit status: 0 after an orderly end, 1 when the running mode failed (the
// failure is logged, and the worker and watcher are still shut down in order first).
// A failure while loading (before any thread runs) is thrown to the caller.
int run_startup(const plantlib::LocatedFiles& located);

}  // namespace tevo
