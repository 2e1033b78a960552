#include "app/save_worker.h"

#include "app/journal.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/system/log.h"

#include <spdlog/spdlog.h>

#include <map>
#include <stdexcept>
#include <thread>

namespace tevo {

static constexpr auto IDLE_PAUSE = std::chrono::milliseconds(10);

// The set parameters.ini holds as far as the worker knows: the one read at start-up, then each
// set the worker wrote. Only the worker touches it once it runs.
static Record last_written = Record::object();

void tevo_set_written(Record params) { last_written = std::move(params); }

// The values a save changed are journaled once the file is in place and before the save is
// reported done; a failed save journals nothing and leaves last_written as it was.
static void _journal(const Record& written) {
    try {
        journal_saved_set(last_written, written);
    } catch (...) {
        plantlib::log_current_exception(spdlog::level::err, "cannot write the change journal, the save stands");
    }
    last_written = written;
}

// The outcome is recorded for the windows before the failure travels on to be logged.
static void _save_values(const Record& args) {
    try {
        tevo_save_values(args.at(0));
        _journal(args.at(0));
    } catch (const std::exception& e) {
        glo.save_status.record_failure(plantlib::describe_exception(e));
        throw;
    } catch (...) {
        glo.save_status.record_failure(plantlib::describe_current_exception());
        throw;
    }
    glo.save_status.record_success();
}

using Handler = void (*)(const Record& args);
static const std::map<std::string, Handler> DISPATCH = {{"save_values", _save_values}};

void msg(const std::string& name, const Record& args) {
    spdlog::debug("msg: {} {}", name, args.dump(-1, ' ', false, Record::error_handler_t::replace));
    auto it = DISPATCH.find(name);
    if (it == DISPATCH.end()) throw std::invalid_argument("unknown message " + name);
    it->second(args);
}

void tevo_save_values(const Record& values) {
    if (!glo.parameters_ini_fn) throw std::logic_error("no parameters.ini to save into");
    if (!glo.silo_to_bin) throw std::logic_error("no silo-to-bin map to save with");
    plantlib::_save_data(values, *glo.parameters_ini_fn, *glo.silo_to_bin);
}

void tevo_do_msgs() {
    while (!glo.msg_queue.empty()) {
        std::optional<Message> m = glo.msg_queue.take();
        if (!m) continue;
        // Ending the worker here would drop every later save while the windows go on accepting
        // changes; a file locked for a moment by another plant program is the common cause.
        try {
            msg(m->name, m->args);
        } catch (...) {
            plantlib::log_current_exception(spdlog::level::err, "unhandled exception");
        }
    }
}

void tevo_run() {
    spdlog::debug("entered main loop");
    for (;;) {
        bool last_pass = !glo._run;
        tevo_do_msgs();
        if (last_pass) break;
        std::this_thread::sleep_for(IDLE_PAUSE);
    }
    spdlog::debug("exited main loop, {}", glo.msg_queue.empty() ? "true" : "false");
}

}  // namespace tevo
