#include "app/save_worker.h"

#include "app/journal.h"
#include "plantlib/plant/parameter_file.h"
#include "plantlib/records/dict_helpers.h"
#include "plantlib/system/log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <map>
#include <stdexcept>
#include <thread>

namespace tevo {

static constexpr auto IDLE_PAUSE = std::chrono::milliseconds(10);

// The set parameters.ini holds as far as the worker knows: the one read at start-up, then the
// set it found and wrote under the file's lock at each save. Only the worker touches it once it
// runs.
static Record last_written = Record::object();

// The operator's changes that failed saves did not write (node key -> parameter name -> value):
// the next save writes them too, and says so.
static Record unsaved = Record::object();

void tevo_set_written(Record params) {
    last_written = std::move(params);
    unsaved = Record::object();
}

static std::vector<plantlib::ValueEdit> _edits(const Record& changes) {
    std::vector<plantlib::ValueEdit> edits;
    for (auto node = changes.begin(); node != changes.end(); ++node)
        for (auto v = node->begin(); node->is_object() && v != node->end(); ++v)
            edits.push_back({node.key(), v.key(), v.value()});
    return edits;
}

static Record _changes_map(const std::vector<plantlib::ValueEdit>& edits) {
    Record changes = Record::object();
    for (const plantlib::ValueEdit& e : edits) changes[e.node][e.parameter] = e.value;
    return changes;
}

// Writes the changes onto parameters.ini as it is on disk, under its lock, and journals the
// values that differed from the file before the lock is released.
static void _write_changes(const Record& changes) {
    if (!glo.parameters_ini_fn) throw std::logic_error("no parameters.ini to save into");
    if (!glo.silo_to_bin) throw std::logic_error("no silo-to-bin map to save with");
    std::vector<plantlib::ValueEdit> edits = _edits(changes);
    plantlib::ParameterWrite w = plantlib::change_parameter_file(
        plantlib::parameter_file(*glo.parameters_ini_fn, *glo.silo_to_bin),
        [&](const Record&) { return edits; },
        [](const plantlib::ParameterWrite& done) { journal_value_changes(done.changed); });
    last_written = std::move(w.values);
}

static std::vector<std::string> _names(const Record& changes) {
    std::vector<std::string> names;
    for (const plantlib::ValueEdit& e : _edits(changes)) names.push_back(e.node + "." + e.parameter);
    return names;
}

// The outcome is recorded for the windows before the failure travels on to be logged.
static void _save_values(const Record& args) {
    // A message with the set alone: the operator's changes are what differs from the set the
    // worker last read or wrote.
    const Record changes = args.size() > 1 && args.at(1).is_object()
                               ? args.at(1)
                               : _changes_map(plantlib::edits_between(last_written, args.at(0)));
    Record all = plantlib::merge_deep(unsaved, changes);
    try {
        _write_changes(all);
    } catch (const std::exception& e) {
        unsaved = all;
        glo.save_status.record_failure(plantlib::describe_exception(e), changes, unsaved);
        throw;
    } catch (...) {
        unsaved = all;
        glo.save_status.record_failure(plantlib::describe_current_exception(), changes, unsaved);
        throw;
    }
    std::vector<std::string> rescued = _names(unsaved);
    if (!rescued.empty()) spdlog::info("saved also the values an earlier save left unwritten: {}", fmt::join(rescued, ", "));
    unsaved = Record::object();
    glo.save_status.record_success(changes, std::move(rescued));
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
    _write_changes(_changes_map(plantlib::edits_between(last_written, values)));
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
