#include "plantlib/plant/parameter_file.h"

#include "plantlib/plant/parameters_ini.h"
#include "plantlib/system/log.h"
#include "plantlib/system/platform.h"
#include "plantlib/system/safe_replace.h"
#include "plantlib/text/hjson.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace fs = std::filesystem;

namespace plantlib {

ParameterFile parameter_file(std::string fn, SiloToBin silo_to_bin) {
    ParameterFile file;
    file.hjson = fs::path(fn).extension() == ".hjson";
    file.fn = std::move(fn);
    file.silo_to_bin = std::move(silo_to_bin);
    return file;
}

// A file that is not there fails the save as its reader fails it, before a lock file is made
// beside nothing.
static void _require_file(const ParameterFile& file) {
    const fs::path target = replacement_target(file.fn);
    if (fs::is_regular_file(target)) return;
    if (file.hjson) read_hjson_file(file.fn);
    // The INI reader takes a file it cannot open as empty: a save onto nothing would drop every
    // value the control system reads.
    throw fs::filesystem_error("cannot save changes to", target,
                               std::make_error_code(std::errc::no_such_file_or_directory));
}

namespace {

// Each file as this process last wrote it, by its identity and its bytes: a save that follows
// one of ours, with nobody writing between them, parses nothing. The bytes are compared too, since
// file times are only as fine as the system's tick and a freed inode number comes back, so two
// quick replacements by others could look alike by identity alone.
struct Known {
    platform::FileIdentity identity;
    std::string bytes;
    bool hjson = false;
    SiloToBin silo_to_bin;
    Record values;
    long long changes = 0;
};
std::mutex known_mutex;
std::unordered_map<std::string, Known> known;  // by the lock file's name, one per real file

}  // namespace

// The file's values and, for parameters.ini, its counter.
static Record _read(const ParameterFile& file, long long& changes) {
    const std::string key = platform::file_lock_name(file.fn).string();
    const platform::FileIdentity now = platform::file_identity(file.fn);
    {
        std::lock_guard<std::mutex> lock(known_mutex);
        auto it = known.find(key);
        if (it != known.end() && now.exists && it->second.identity == now && it->second.hjson == file.hjson &&
            it->second.silo_to_bin == file.silo_to_bin &&
            platform::read_file_if_openable(file.fn) == std::optional<std::string>(it->second.bytes)) {
            changes = it->second.changes;
            return it->second.values;
        }
    }
    if (file.hjson) {
        Record params = read_hjson_file(file.fn);
        if (!params.is_object()) throw ParameterFileError(file.fn + " does not hold a map");
        for (auto it = params.begin(); it != params.end(); ++it)
            if (!it.value().is_object())
                throw ParameterFileError("node " + it.key() + " of " + file.fn + " is not a map");
        return params;
    }
    ParametersAndCounter read = parameters_and_counter_from_ini_f(file.fn, file.silo_to_bin);
    changes = read.changes;
    return std::move(read.params);
}

static void _remember(const ParameterFile& file, const Record& values, long long changes) {
    std::optional<std::string> bytes = platform::read_file_if_openable(file.fn);
    if (!bytes) return;
    Known k{platform::file_identity(file.fn), std::move(*bytes), file.hjson, file.silo_to_bin, values, changes};
    std::lock_guard<std::mutex> lock(known_mutex);
    known[platform::file_lock_name(file.fn).string()] = std::move(k);
}

// Sets the edits into params, node by node through an index, so an import of a whole plant
// stays linear in the nodes; answers the values that differed.
static std::vector<ValueChange> _apply(Record& params, const std::vector<ValueEdit>& edits) {
    static const Record NONE;
    std::unordered_map<std::string, std::size_t> index;
    Record::object_t& nodes = params.get_ref<Record::object_t&>();
    for (std::size_t i = 0; i < nodes.size(); ++i) index.emplace(nodes.begin()[i].first, i);
    std::vector<ValueChange> changed;
    for (const ValueEdit& e : edits) {
        auto [at, fresh] = index.try_emplace(e.node, nodes.size());
        if (fresh) nodes.Container::emplace_back(e.node, Record::object());
        Record& node = nodes.begin()[at->second].second;
        auto old = node.find(e.parameter);
        const Record& old_v = old == node.end() ? NONE : *old;
        if (!same_value(old_v, e.value)) changed.push_back({e.node, e.parameter, old_v, e.value});
        node[e.parameter] = e.value;
    }
    return changed;
}

ParameterWrite change_parameter_file(const ParameterFile& file, const EditPlan& plan, const WriteHook& on_written) {
    _require_file(file);
    platform::FileLock lock(file.fn, file.lock_wait);
    ParameterWrite w;
    long long changes = 0;
    w.values = _read(file, changes);
    std::vector<ValueEdit> edits = plan(w.values);
    if (edits.empty()) return w;
    w.changed = _apply(w.values, edits);
    try {
        if (file.hjson)
            write_hjson_file(file.fn, w.values);
        else
            changes = _save_data(w.values, file.fn, file.silo_to_bin, changes);
        _remember(file, w.values, changes);
    } catch (...) {
        // What was remembered may no longer be the file.
        std::lock_guard<std::mutex> lock(known_mutex);
        known.erase(platform::file_lock_name(file.fn).string());
        throw;
    }
    w.written = true;
    if (on_written) {
        try {
            on_written(w);
        } catch (...) {
            log_current_exception(spdlog::level::err, "cannot record the changes of " + file.fn + ", the save stands");
        }
    }
    return w;
}

std::vector<ValueEdit> edits_between(const Record& from, const Record& to) {
    static const Record NONE;
    std::vector<ValueEdit> edits;
    if (!to.is_object()) return edits;
    std::unordered_map<std::string_view, const Record*> before;
    if (from.is_object())
        for (auto it = from.begin(); it != from.end(); ++it) before.emplace(it.key(), &it.value());
    for (auto node = to.begin(); node != to.end(); ++node) {
        if (!node->is_object()) continue;
        auto old = before.find(node.key());
        const Record* old_node = old == before.end() || !old->second->is_object() ? nullptr : old->second;
        for (auto v = node->begin(); v != node->end(); ++v) {
            auto o = old_node ? old_node->find(v.key()) : Record::const_iterator();
            const Record& old_v = old_node && o != old_node->end() ? *o : NONE;
            if (!same_value(old_v, v.value())) edits.push_back({node.key(), v.key(), v.value()});
        }
    }
    return edits;
}

}  // namespace plantlib
