#include "plantlib/plant/snapshot_import.h"

#include "plantlib/plant/change_journal.h"
#include "plantlib/plant/limits_file.h"
#include "plantlib/plant/parameter_file.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/plant/schema_check.h"
#include "plantlib/system/log.h"
#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"
#include "plantlib/text/number_text.h"
#include "plantlib/text/record_index.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace fs = std::filesystem;

namespace plantlib {

static std::string _schema_reason(const SchemaCheck& c) {
    switch (c.outcome) {
    case SchemaOutcome::taken:
        return "";
    case SchemaOutcome::not_converted:
        return "unable to convert to " + c.type + ": " + c.reason;
    case SchemaOutcome::below_min:
        return "below the minimum " + value_text(c.bound);
    case SchemaOutcome::above_max:
        return "above the maximum " + value_text(c.bound);
    }
    return "";
}

ImportPlan plan_import(const SnapshotPlant& plant, const SnapshotFile& file) {
    if (plant.morva && !plant.stru.is_object())
        throw SnapshotError("no structure file in use: values of " + plant.parameters_fn + " cannot be checked");
    if (plant.morva && !plant.schema.is_object())
        throw SnapshotError("no schema file in use: values of " + plant.parameters_fn + " cannot be checked");
    ImportPlan plan;
    plan.bad = file.bad;
    const RecordIndex nodes(plant.params);
    const RecordIndex stru(plant.stru);
    for (const SnapshotRow& row : file.rows) {
        auto refuse = [&](const std::string& reason) {
            plan.bad.push_back({file.fn, row.line, row.node, row.parameter, row.value, reason});
        };
        const Record* node = nodes.find(row.node);
        if (!node) {
            refuse("unknown node: " + plant.parameters_fn + " holds no " + row.node);
            continue;
        }
        auto stored = node->find(row.parameter);
        if (stored == node->end()) {
            refuse("unknown parameter: " + row.node + " in " + plant.parameters_fn + " has no " + row.parameter);
            continue;
        }
        // A row that keeps the stored value is no change and needs no check: a value stored as
        // 150.0 where the limits are whole goes out and comes back unchanged.
        if (same_snapshot_value(*stored, snapshot_value(row.value))) continue;
        std::string text = decimal_point(row.value);
        Record value;
        if (plant.morva) {
            const Record* structure_node = stru.find(row.node);
            if (!structure_node) {
                refuse("node " + row.node + " is not in the structure");
                continue;
            }
            SchemaCheck c = check_schema_value(schema_entry(plant.schema, *structure_node, row.parameter),
                                               row.parameter, text);
            if (c.outcome != SchemaOutcome::taken) {
                refuse(_schema_reason(c));
                continue;
            }
            value = std::move(c.value);
        } else {
            const Record* lim = limit_in(section_limits(row.node, plant.limits_by_sec), row.parameter);
            LimitCheck c = check_limit_value(text, lim);
            if (c.outcome != LimitOutcome::taken) {
                refuse(limit_refusal_reason(c, text, lim));
                continue;
            }
            if (!lim && !same_value(*stored, c.value))
                spdlog::warn("{}: {}: not in tevo.cfg, skipping range check", row.node, row.parameter);
            value = std::move(c.value);
        }
        if (!same_value(*stored, value)) plan.changes.push_back({row.node, row.parameter, *stored, std::move(value)});
    }
    std::stable_sort(plan.bad.begin(), plan.bad.end(),
                     [](const BadRow& a, const BadRow& b) { return a.line < b.line; });
    return plan;
}

// Every change an import wrote, with the mode "import", after the file is in place and while
// its lock is held, so the journal's order is the order of the writes.
static void _journal_import(const std::vector<ValueChange>& changes, const std::string& parameters_fn) {
    double t = journal_now();
    std::string station = host_name();
    const std::string file = journal_file_name(parameters_fn);
    std::vector<Record> records;
    records.reserve(changes.size());
    for (const ValueChange& c : changes)
        records.push_back(change_record(t, "import", station, c.node, c.parameter, c.old_v, c.new_v, file));
    // The control system never reads the journal: the import stands without it.
    try {
        const fs::path fn{std::string(CHANGE_JOURNAL_FN)};
        fs::create_directories(fn.parent_path());  // as tevo's log makes it, beside the journal
        append_changes(fn, records);
    } catch (...) {
        log_current_exception(spdlog::level::err, "cannot write the change journal, the import stands");
    }
}

std::vector<ImportChange> apply_import(const SnapshotPlant& plant, const ImportPlan& plan) {
    if (!plan.bad.empty()) throw SnapshotError("an import with bad rows writes nothing");
    if (plan.changes.empty()) return {};
    const std::string& fn = plant.parameters_fn;
    // The plan was made from an earlier read: under the lock the file is read as it is now, and
    // only the planned values are set into it.
    auto edits = [&](const Record& params) {
        std::vector<ValueEdit> out;
        const RecordIndex nodes(params);  // a large import looks up a node per change
        for (const ImportChange& c : plan.changes) {
            const Record* node = nodes.find(c.node);
            if (!node || !node->is_object() || !node->contains(c.parameter))
                throw SnapshotError(fn + " no longer holds " + c.node + " " + c.parameter + "; nothing written");
            out.push_back({c.node, c.parameter, c.new_value});
        }
        if (plant.morva) spdlog::info("saving changes to {}", fn);
        return out;
    };
    ParameterWrite w;
    try {
        w = change_parameter_file(parameter_file(fn, plant.silo_to_bin), edits,
                                  [&](const ParameterWrite& done) { _journal_import(done.changed, fn); });
    } catch (const ParameterFileError& e) {
        throw SnapshotError(e.what());
    }
    std::vector<ImportChange> changed;
    for (const ValueChange& c : w.changed) {
        spdlog::info("changed {}.{} from {} to {}", c.node, c.parameter, json_text(c.old_v, JsonForm::plain),
                     json_text(c.new_v, JsonForm::plain));
        changed.push_back({c.node, c.parameter, c.old_v, c.new_v});
    }
    return changed;
}

}  // namespace plantlib
