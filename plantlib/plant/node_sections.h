// Where a node's limits live in the limits file, and the title of its dialog, both derived from
// the node key: Mixer1 and Mixer2 share the section "Mixer" and the title caption("Mixer");
// AggregateSilo3 emptied into bin 2 belongs to Aggregate_Silo and is titled, in plain words,
// "Aggregate Silo 3 (Bin 2)". tevo's dialogs and plantctl's snapshots name nodes by these rules.
#pragma once

#include "plantlib/text/record.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace plantlib {

// The key's section of the limits file: "Lift", "Miscellaneous", "Mixer" or "Conveyer" for keys
// beginning with that word, otherwise material "_" kind (CementBin2 -> Cement_Bin,
// WaterAdditionalSilo -> Water_Silo); nullopt for a key without a prefix word or a kind word.
std::optional<std::string> _k_to_sec(std::string_view k);

// The title of the key's dialog, from the captions, and its section of the limits file:
// - "Lift", "Miscellaneous", "Mixer": caption(word), without the number;
// - "Conveyer": caption("Conveyer") and the number, as "Conveyer 2";
// - a silo: caption(material) caption("Silo") number, then "(" caption("Bin") bin ")" when
//   silo_to_bin knows the silo's bin, nothing more when it does not;
// - a bin or a scale: caption(material) caption(kind), then the number when the key has one.
// Throws std::invalid_argument for a key that has no section, and for a silo without a number.
std::pair<std::string, std::string> _get_title_and_sec(std::string_view k, const SiloToBin& silo_to_bin);

}  // namespace plantlib
