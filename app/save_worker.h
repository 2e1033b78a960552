// The save worker: the thread that writes parameters.ini from the messages the desktop windows
// put on glo.msg_queue, one complete save per message, strictly in order.
#pragma once

#include "app/glo.h"

#include <string>

namespace tevo {

// The worker's body: handles the queue until glo._run is lowered, then once more, so every
// message put before the flag came down is handled before it returns. Each save writes only
// the operator's changes it carries onto parameters.ini as the file is then (another program
// may have changed other values), under the file's cross-process lock, and journals them before
// the lock is released. A failed message is logged (ERROR "unhandled exception") and the worker
// goes on: its changes stay unsaved (glo.save_status names them) and the next save that
// succeeds writes them too, and says so.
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

// Writes what values (a whole parameter set) changes against the set last read or written onto
// glo.parameters_ini_fn as it is on disk, safely and under its lock, with glo.silo_to_bin.
// Throws std::logic_error when either is absent, and the writer's failure.
void tevo_save_values(const Record& values);

}  // namespace tevo
