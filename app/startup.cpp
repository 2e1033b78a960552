#include "app/startup.h"

#include "app/fleet.h"
#include "app/glo.h"
#include "app/gui/run_gui.h"
#include "app/journal.h"
#include "app/limits.h"
#include "app/save_worker.h"
#include "app/web_run.h"
#include "plantlib/plant/captions.h"
#include "plantlib/plant/inventory.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/plant/placements.h"
#include "plantlib/plant/quit_file.h"
#include "plantlib/plant/structure.h"
#include "plantlib/system/log.h"
#include "plantlib/system/threads.h"
#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"

#include <spdlog/spdlog.h>

#include <stdexcept>
#include <thread>

namespace tevo {

using plantlib::Record;

static Record _read_map(const std::string& fn, Record (*reader)(const std::filesystem::path&), const char* what) {
    Record r = reader(fn);
    if (!r.is_object()) throw std::runtime_error(std::string(what) + " " + fn + " does not hold a map");
    return r;
}

static std::string _printed(const Record& r) { return plantlib::json_text(r, plantlib::JsonForm::plain); }

// With both a structure file and base.ini named on the command line, the structure wins: it is
// the file discovery reported as the plant description.
static void _load_inventory(const plantlib::LocatedFiles& f) {
    if (f.structure_hjson_fn) {
        Record stru = plantlib::fill_human_names(plantlib::fill_material_type_and_index(
            plantlib::structure_from_structure_hjson_pre(*f.structure_hjson_fn)));
        glo.node_counts = plantlib::get_node_counts(stru);
        glo.silo_to_bin = plantlib::silo_to_bin_from_structure(stru);
        glo.stru = std::move(stru);
    } else {
        glo.node_counts = plantlib::get_node_counts_legacy(*f.base_ini_fn);
        glo.silo_to_bin = plantlib::load_silo_to_bin_mapping(*f.base_ini_fn);
    }
    spdlog::debug("silo_to_bin: {}", _printed(plantlib::silo_to_bin_record(*glo.silo_to_bin)));
}

// Steps that read files; only the main thread exists, so a failure simply ends the start.
static Record _load(const plantlib::LocatedFiles& f) {
    glo.placement_ini_fn = *f.placement_ini_fn;
    if (f.schema_hjson_fn) glo.schema = _read_map(*f.schema_hjson_fn, plantlib::read_hjson_file, "schema");
    if (f.captions_json_fn) glo.caps = plantlib::captions::load_captions_json(*f.captions_json_fn);
    if (f.captions_fn) plantlib::captions::init(*f.captions_fn);
    _load_inventory(f);
    if (f.parameters_ini_fn) {
        Record params = plantlib::parameters_from_ini_f(*f.parameters_ini_fn, glo.silo_to_bin);
        spdlog::debug("params: {}", _printed(params));
        glo.params.replace(std::move(params));
    }
    Record placements = plantlib::placements_from_ini_f(glo.placement_ini_fn, glo.silo_to_bin);
    spdlog::debug("placements: {}", _printed(placements));
    LimitsTable limits = _load_all_limits_and_orders(f.cfg_fn);
    glo.limits_by_sec = std::move(limits.limits_by_sec);
    glo.order_by_sec = std::move(limits.order_by_sec);
    return placements;
}

// The mode's exit status.
static int _run_mode(const plantlib::LocatedFiles& f, const Record& placements) {
    if (f.morva) return web_mode_run();
    run_gui(f.quick, glo.node_counts, placements, glo.cfg_fn, glo.parameters_ini_fn, *glo.silo_to_bin);
    return 0;
}

int run_startup(const plantlib::LocatedFiles& f) {
    Record placements = _load(f);
    if (std::shared_ptr<const Record> params = glo.params.get()) tevo_set_written(*params);
    // The daily values' windows show when each was last changed; the editor only journals.
    // Its records name the plant's parameter file: one journal serves every plant copy here.
    std::optional<std::filesystem::path> parameter_fn;
    if (const std::optional<std::string>& fn = f.morva ? f.parameters_hjson_fn : f.parameters_ini_fn) parameter_fn = *fn;
    open_journal(std::string(plantlib::CHANGE_JOURNAL_FN), f.morva ? "web" : f.quick ? "quick" : "editor",
                 f.morva || f.quick, parameter_fn);

    plantlib::QuitFile quit_file("quit");
    if (quit_file.check_and_delete()) spdlog::info("stale quit file found, removed");
    if (f.morva)
        quit_file.start_checking(quit_callback);
    else
        quit_file.start_checking(quit_callback_gui);

    glo.cfg_fn = f.cfg_fn;
    glo.parameters_ini_fn = f.parameters_ini_fn;
    glo.parameters_hjson_fn = f.parameters_hjson_fn;
    std::unique_ptr<plantlib::FleetPublisher> fleet = start_fleet(f);
    glo._run = true;
    std::thread worker = plantlib::start_thread("save_worker", tevo_run);

    auto shutdown = [&] {
        glo._run = false;
        spdlog::info("exit");
        quit_file.stop_checking();
        worker.join();  // it writes every save still queued first
        stop_fleet(fleet);  // after the last save's journal records
    };
    set_gui_fatal_hook(shutdown);
    int status = 0;
    try {
        status = _run_mode(f, placements);
    } catch (...) {
        // Logged here, before the shutdown lines, so the log tells why the program stops.
        plantlib::log_current_exception(spdlog::level::critical, "unhandled exception");
        status = 1;
    }
    set_gui_fatal_hook(nullptr);
    shutdown();
    return status;
}

}  // namespace tevo
