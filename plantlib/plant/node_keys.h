// What a node key (AggregateSilo3, CementScale1, Mixer1, Miscellaneous) says about its node:
// its prefix word, its material class, its kind and its number. A key is matched exactly as
// written: case-sensitive, nothing trimmed. Nothing here fails on a key it cannot read: what
// is not found is nullopt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace plantlib {

// The first of "Aggregate", "Admixture", "Cement", "Lift", "Miscellaneous", "Mixer", "Water"
// that the key begins with (Lift1 gives "Lift"; Conveyer1 nothing).
std::optional<std::string> get_material_type(std::string_view k);

// The same rule under the name the section and title rules use.
std::optional<std::string> get_material(std::string_view k);

// The first of "Bin", "Scale", "Silo", "Lift", "Miscellaneous", "Mixer" found anywhere in the
// key: the legacy section Aggregate_Bin1_Silo2 is a "Bin", WaterAdditionalSilo a "Silo".
std::optional<std::string> get_node_type(std::string_view k);

// The number that ends the key (3 for AggregateSilo3, 7 for AggregateSilo07); nullopt when the
// key is absent or does not end in a digit. Throws std::out_of_range for a number too large
// to hold.
std::optional<long long> get_index(std::optional<std::string_view> k);

// The material class ("Water", "Cement", "Admixture", "Aggregate") the text begins with, and
// the largest number from 0 to 99 that ends it: the node number for nodes 1 to 99, the last
// two digits beyond (AggregateSilo123 gives 23, AggregateSilo105 gives 5). Either part is
// nullopt when not found; an absent text gives two.
std::pair<std::optional<std::string>, std::optional<int>> get_material_type_and_index(
    std::optional<std::string_view> text);

}  // namespace plantlib
