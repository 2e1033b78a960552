// The process-wide shared state: what start-up loaded, the run flags and the save queue.
//
// Threads and what they may do:
// - the main thread fills everything during start-up, before any other thread starts; afterwards
//   nothing changes except `params`, which only the main thread replaces (always whole), and
//   the flags;
// - the save worker takes messages from `msg_queue` and records outcomes in `save_status`;
// - the quit-file watcher only lowers `_run2` or `_gui_run` (through the quit callbacks);
// - web connection threads read.
#pragma once

#include "plantlib/text/record.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tevo {

using plantlib::Record;

// A message to the save worker: its name and its arguments (a list). A message owns its
// arguments: "save_values" carries its own copy of the whole parameter set, taken when the
// message was made, which nothing else can reach.
struct Message {
    std::string name;
    Record args = Record::array();
};

// The "save_values" message for a parameter set: a deep copy of it, and of the operator's
// changes that made it (node key -> parameter name -> value), which are all the worker writes
// onto the file as it is then. Without changes the worker writes what differs from the set it
// last read or wrote.
Message save_values_message(const Record& params);
Message save_values_message(const Record& params, const Record& changes);

// Unbounded first-in-first-out queue, safe for any number of threads.
class MsgQueue {
public:
    void put(Message m);  // returns at once
    // The oldest message, waiting up to timeout for one; nullopt when none came.
    std::optional<Message> take(std::chrono::milliseconds timeout = std::chrono::seconds(1));
    bool empty() const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Message> messages_;
};

// The parameter set the windows show and change. The contract: a set, once shared, is never
// changed; a window that accepts a change builds a new set and replaces the shared one whole,
// on the main thread only. Any thread may take the current set and keep it as long as it likes.
class SharedParams {
public:
    std::shared_ptr<const Record> get() const;  // nullptr while absent
    void replace(std::shared_ptr<const Record> params);
    void replace(Record params) { replace(std::make_shared<const Record>(std::move(params))); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Record> params_;
};

// How the saves went, for the windows' status line: the worker records every outcome.
struct SaveReport {
    std::uint64_t saves = 0;     // saves attempted
    std::uint64_t failures = 0;  // of which failed
    bool last_ok = true;         // true also before the first save
    std::string last_error;      // the description of the last failure, when last_ok is false
    // The operator's changes that failed saves left unwritten (node key -> parameter name ->
    // value), until a save writes them.
    Record unsaved = Record::object();
    // "node.parameter" of every value an earlier failure left that the last save wrote.
    std::vector<std::string> rescued;
};

class SaveStatus {
public:
    SaveReport report() const;
    // The windows, putting a save on the queue: its changes are on their way until the
    // worker's outcome, and no value read from the file replaces them in the windows meanwhile.
    void record_queued(const Record& changes);
    // The worker: the outcome of the save of changes (as queued).
    void record_success(const Record& changes = Record::object(), std::vector<std::string> rescued = {});
    void record_failure(std::string description, const Record& changes = Record::object(),
                        Record unsaved = Record::object());
    // Whether the value is on its way to the file or left unwritten by a failed save.
    bool pending(const std::string& k, const std::string& kk) const;
    // Back to the state before the first save (for tests, whose queues no worker may empty).
    void reset();

private:
    void settle(const Record& changes);

    mutable std::mutex mutex_;
    SaveReport report_;
    std::map<std::string, int> queued_;  // node + '\0' + parameter -> saves on their way with it
};

struct Glo {
    MsgQueue msg_queue;
    SharedParams params;
    Record limits_by_sec = Record::object();  // section -> parameter name -> limit record
    Record order_by_sec = Record::object();   // section -> parameter names in display order
    Record node_counts;                       // null until start-up sets it
    std::optional<plantlib::SiloToBin> silo_to_bin;
    std::optional<Record> stru;
    std::optional<Record> schema;
    std::optional<Record> caps;
    std::optional<std::string> cfg_fn;
    std::optional<std::string> parameters_ini_fn;
    std::optional<std::string> parameters_hjson_fn;
    std::string placement_ini_fn;

    // Each written by one thread and read by another.
    std::atomic<bool> _run{false};    // the save worker's; raised by start-up before it starts
    std::atomic<bool> _run2{true};    // the web mode's wait loop
    std::atomic<bool> _gui_run{true};  // the windows' timers

    SaveStatus save_status;
};

extern Glo glo;

// What a window does with the parameter set that an accepted dialog made: shares it as
// glo.params and puts its "save_values" message on glo.msg_queue, in this order, so a set is
// never saved that the windows do not show. Main thread only, the set's one writer.
void share_and_save_params(Record params);
// The same with the operator's changes that made the set, which alone the worker writes.
void share_and_save_params(Record params, const Record& changes);

// The quit-file callbacks: they run on the watcher's thread, so they only lower a flag, and
// they may be called more than once.
void quit_callback();      // web mode: lowers _run2
void quit_callback_gui();  // desktop modes: lowers _gui_run

}  // namespace tevo
