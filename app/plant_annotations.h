// What tevo derives from a plant structure: each node's material class, index and human name,
// the node counts and the silo-to-bin map.
#pragma once

#include "plantlib/record.h"

#include <optional>
#include <string>

namespace tevo {

// The record with "_material_type" and "_index" taken from the key (null where the key gives
// none), replacing what the record held.
plantlib::Record add_material_type_and_index(const plantlib::Record& record, const std::string& k);
plantlib::Record fill_material_type_and_index(const plantlib::Record& stru);

// The caption template naming a node ("{Aggregate} 3", "{Mixer}"), or nullopt when no rule
// applies. Needs the material and index annotations.
std::optional<std::string> gen_human_name(const std::string& k, const plantlib::Record& record);

// Every record gets "_human_name": a non-empty name from the file wins, then the template, then
// the node key itself.
plantlib::Record fill_human_names(const plantlib::Record& stru);

// The highest node number per kind (and material class) found in the structure.
plantlib::Record get_node_counts(const plantlib::Record& stru);

// Each silo's bin: the number ending the key of its "sink".
plantlib::SiloToBin silo_to_bin_from_structure(const plantlib::Record& stru);

}  // namespace tevo
