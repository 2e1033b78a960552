// tevo in the fleet: the publisher of the change journal, the values and the status to the
// firm's MQTT broker, when fleet.cfg in the working folder asks for it.
#pragma once

#include "plantlib/plant/fleet.h"
#include "plantlib/plant/plant_files.h"

#include <memory>

namespace tevo {

// Start-up, once the journal is open and the shared state holds the plant's paths: the running
// publisher, or nullptr without fleet.cfg, with one that cannot be used (ERROR naming the file
// and the key) and in a build without MQTT (WARNING). The values it publishes are those of the
// file the mode saves: parameters.hjson in the web mode, parameters.ini in the desktop modes.
std::unique_ptr<plantlib::FleetPublisher> start_fleet(const plantlib::LocatedFiles& located);

// Shutdown, after the save worker has ended: what the journal still holds goes out while the
// broker acknowledges it within a few seconds, then "offline".
void stop_fleet(std::unique_ptr<plantlib::FleetPublisher>& fleet);

}  // namespace tevo
