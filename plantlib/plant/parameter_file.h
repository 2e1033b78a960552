// The one way any program of the plant changes a plant's parameter file (parameters.ini or
// parameters.hjson): under the file's cross-process lock, read the file as it is on disk, set
// only the values this writer changes, replace the file safely, let the writer journal what
// changed, and only then release the lock. So writers never lose each other's values, and a
// value reported saved is in the file when the lock is released: the journal's order is the
// order in which the file took the values.
#pragma once

#include "plantlib/text/record.h"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plantlib {

// How long a writer waits for another to release the file before its save fails: far beyond a
// save, which takes milliseconds, and short enough for an operator waiting for an answer.
inline constexpr std::chrono::milliseconds PARAMETER_LOCK_WAIT{10000};

// A parameter file that holds no map of node maps, or a change that cannot be made to it.
struct ParameterFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A plant's parameter file: parameters.hjson when the name ends in ".hjson", else
// parameters.ini, whose legacy sections silo_to_bin decides.
struct ParameterFile {
    std::string fn;
    bool hjson = false;
    SiloToBin silo_to_bin;
    std::chrono::milliseconds lock_wait = PARAMETER_LOCK_WAIT;
};
ParameterFile parameter_file(std::string fn, SiloToBin silo_to_bin = {});

// One value a writer sets (null: the empty value).
struct ValueEdit {
    std::string node;
    std::string parameter;
    Record value;
};

// One value a write changed, from the value the file held (null where it held none).
struct ValueChange {
    std::string node;
    std::string parameter;
    Record old_v;
    Record new_v;
};

struct ParameterWrite {
    bool written = false;              // whether the file was replaced
    Record values = Record::object();  // the file's values after the call, written or not
    std::vector<ValueChange> changed;  // the edits that differed from the file, in their order
};

// Decides, from the file's values as they are on disk under the lock, what to set; no edits
// leave the file untouched. A refusal is thrown, or reported by the caller's own means with no
// edits.
using EditPlan = std::function<std::vector<ValueEdit>(const Record& on_disk)>;
// Hears of a write while the lock is still held (the journal's appends), so that what it
// records comes in the order of the writes. Its failures are its own: the file stays written.
using WriteHook = std::function<void(const ParameterWrite&)>;

// Takes the file's lock (waiting at most file.lock_wait), reads it, asks plan for the
// edits and sets them value by value (a node or parameter the file lacks is added after the
// others), replaces the file when there are edits (also when no value differs: the writer asked
// for it), calls on_written, releases the lock. parameters.ini: the file must exist, its
// counter rises by one; parameters.hjson keeps the order of nodes and parameters. Throws
// std::filesystem::filesystem_error naming the file when the lock cannot be had in time or the
// file cannot be replaced, ParameterFileError, the readers' and writers' errors and what plan
// throws; the file is then as it was.
ParameterWrite change_parameter_file(const ParameterFile& file, const EditPlan& plan, const WriteHook& on_written = {});

// The edits that turn `from` into `to`: every value of `to` that differs from `from` (5 equals
// 5.0; a value `from` lacks counts as empty), node by node in `to`'s order.
std::vector<ValueEdit> edits_between(const Record& from, const Record& to);

}  // namespace plantlib
