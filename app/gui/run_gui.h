// The desktop modes' entry: the Qt application and its one top-level window, the editor's main
// window or, with the quick flag, the quick dialog; returns when that window has closed (the
// operator closed it, or a quit file lowered glo._gui_run). Call on the main thread, after
// start-up has filled the shared state. No Qt in this header: start-up includes it.
#pragma once

#include "plantlib/text/record.h"

#include <functional>
#include <optional>
#include <string>

namespace tevo {

// Logs DEBUG "starting gui" first and "gui has exited" last. Uses the running QApplication
// when there is one, else makes its own for the time of the call. parameters_ini_fn is not
// used here: the save worker writes glo.parameters_ini_fn.
void run_gui(bool quick, const plantlib::Record& node_counts, const plantlib::Record& placements,
             const std::optional<std::string>& cfg_fn, const std::optional<std::string>& parameters_ini_fn,
             const plantlib::SiloToBin& silo_to_bin);

// What to do before the process ends on a fatal Qt error (after its CRITICAL record): the
// start-up's shutdown, so that queued saves are still written. The process then ends with
// status 1.
void set_gui_fatal_hook(std::function<void()> hook);

}  // namespace tevo
