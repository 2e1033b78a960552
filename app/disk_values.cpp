#include "app/disk_values.h"

#include "app/glo.h"
#include "app/limits.h"
#include "app/node_changes.h"
#include "plantlib/plant/parameter_file.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/system/log.h"
#include "plantlib/system/platform.h"
#include "plantlib/text/number_text.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <set>
#include <utility>

namespace tevo {

namespace {

plantlib::platform::FileIdentity seen;
bool looked = false;
std::set<std::pair<std::string, std::string>> taken_over;

}  // namespace

Record take_over_from_disk() {
    Record taken = Record::object();
    if (!glo.parameters_ini_fn || !glo.silo_to_bin) return taken;
    const plantlib::platform::FileIdentity now = plantlib::platform::file_identity(*glo.parameters_ini_fn);
    if (looked && now == seen) return taken;
    Record on_disk;
    try {
        // A replacement is a rename: the read sees the old file or the new one, whole.
        on_disk = plantlib::parameters_from_ini_f(*glo.parameters_ini_fn, *glo.silo_to_bin);
    } catch (const std::exception& e) {
        plantlib::log_exception(spdlog::level::warn, "cannot look at " + *glo.parameters_ini_fn, e);
        return taken;
    }
    seen = now;
    looked = true;
    std::shared_ptr<const Record> shown = glo.params.get();
    static const Record NONE = Record::object();
    const Record& params = shown ? *shown : NONE;
    for (const plantlib::ValueEdit& e : plantlib::edits_between(params, on_disk)) {
        if (glo.save_status.pending(e.node, e.parameter)) continue;
        taken[e.node][e.parameter] = e.value;
        taken_over.emplace(e.node, e.parameter);
        spdlog::info("{}.{} changed elsewhere to {}", e.node, e.parameter, field_text(e.value));
    }
    if (!taken.empty()) glo.params.replace(with_values(params, taken));
    return taken;
}

bool changed_elsewhere(const std::string& k, const std::string& kk) { return taken_over.count({k, kk}) > 0; }

std::string value_note(const std::string& k, const std::string& kk) {
    SaveReport report = glo.save_status.report();
    auto node = report.unsaved.find(k);
    if (node != report.unsaved.end() && node->is_object() && node->contains(kk))
        return caption_or("Not_Saved", "not saved");
    if (changed_elsewhere(k, kk)) return caption_or("Changed_Elsewhere", "changed elsewhere");
    return "";
}

std::string field_text(const Record& v) { return v.is_null() ? std::string() : plantlib::value_text(v); }

}  // namespace tevo
