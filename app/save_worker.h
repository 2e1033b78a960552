// The save worker: the thread that writes parameters.ini from the messages the desktop windows
// put on glo.msg_queue, one complete save per message, strictly in order.
#pragma once

#include "app/glo.h"

#include <string>

namespace tevo {

// The worker's body: handles the queue until glo._run is lowered, then once more, so every
// message put before the flag came down is handled before it returns. A failed message is
// logged (ERROR "unhandled exception") and the worker goes on: each save carries the whole
// parameter set, so the next save that succeeds also writes what a failed one carried.
void tevo_run();

// Handles every message now in the queue, oldest first; a failure of one is logged and the
// next is handled.
void tevo_do_msgs();

// DEBUG "msg: " + name and arguments, then the handler of the dispatch table.
// Throws std::invalid_argument for a name the table does not know, and what the handler throws.
void msg(const std::string& name, const Record& args);

// Start-up, before the worker runs: the set parameters.ini holds, which the first save is
// compared with to journal the values it changes.
void tevo_set_written(Record params);

// Writes values (a whole parameter set) to glo.parameters_ini_fn, safely, with glo.silo_to_bin.
// Throws std::logic_error when either is absent, and the writer's failure.
void tevo_save_values(const Record& values);

}  // namespace tevo
