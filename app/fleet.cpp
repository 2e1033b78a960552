#include "app/fleet.h"

#include "app/glo.h"
#include "app/journal.h"
#include "app/schema_values.h"
#include "plantlib/plant/change_journal.h"
#include "plantlib/plant/parameters_ini.h"

#include <spdlog/spdlog.h>

namespace tevo {

static plantlib::FleetPublisher::ValuesReader _values_reader(const plantlib::LocatedFiles& f) {
    if (f.morva) {
        if (!glo.parameters_hjson_fn) return nullptr;
        return [plant = glo_schema_plant()] { return read_parameters_hjson(plant); };
    }
    if (!glo.parameters_ini_fn) return nullptr;
    return [fn = *glo.parameters_ini_fn, silo_to_bin = glo.silo_to_bin] {
        return plantlib::parameters_from_ini_f(fn, silo_to_bin);
    };
}

std::unique_ptr<plantlib::FleetPublisher> start_fleet(const plantlib::LocatedFiles& f) {
    std::optional<plantlib::FleetConfig> cfg;
    try {
        cfg = plantlib::read_fleet_config(std::string(plantlib::FLEET_CFG_FN));
    } catch (const std::exception& e) {
        spdlog::error("fleet: {}; nothing is published", e.what());
        return nullptr;
    }
    if (!cfg) return nullptr;
    if (!plantlib::HAVE_MQTT) {
        spdlog::warn("fleet: {}", plantlib::WITHOUT_MQTT);
        return nullptr;
    }
    spdlog::info("fleet: publishing to {}:{} as plant {}", cfg->host, cfg->port, cfg->plant);
    auto fleet = std::make_unique<plantlib::FleetPublisher>(std::move(*cfg), std::string(plantlib::CHANGE_JOURNAL_FN),
                                                            _values_reader(f));
    fleet->start();
    set_journal_grew_hook([p = fleet.get()] { p->journal_grew(); });
    return fleet;
}

void stop_fleet(std::unique_ptr<plantlib::FleetPublisher>& fleet) {
    if (!fleet) return;
    set_journal_grew_hook(nullptr);
    fleet->stop(std::chrono::seconds(3));
    fleet.reset();
}

}  // namespace tevo
