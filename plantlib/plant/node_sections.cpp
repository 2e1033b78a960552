#include "plantlib/plant/node_sections.h"

#include "plantlib/plant/captions.h"
#include "plantlib/plant/node_keys.h"

#include <array>
#include <stdexcept>

namespace plantlib {

// Nodes of which a plant has few and whose parameters do not depend on a material: one section
// of limits for all of them.
constexpr std::array<std::string_view, 4> WHOLE_KEY_WORDS = {"Lift", "Miscellaneous", "Mixer", "Conveyer"};

static std::optional<std::string> _whole_key_word(std::string_view k) {
    for (std::string_view w : WHOLE_KEY_WORDS)
        if (k.substr(0, w.size()) == w) return std::string(w);
    return std::nullopt;
}

std::optional<std::string> _k_to_sec(std::string_view k) {
    if (std::optional<std::string> word = _whole_key_word(k)) return word;
    std::optional<std::string> material = get_material(k);
    std::optional<std::string> kind = get_node_type(k);
    if (!material || !kind) return std::nullopt;
    return *material + "_" + *kind;
}

std::pair<std::string, std::string> _get_title_and_sec(std::string_view k, const SiloToBin& silo_to_bin) {
    std::optional<long long> number = get_index(k);
    if (std::optional<std::string> word = _whole_key_word(k)) {
        // Mixers and lifts share one title; a plant has several conveyers, told apart by number.
        if (*word == "Conveyer" && number) return {_(*word) + " " + std::to_string(*number), *word};
        return {_(*word), *word};
    }
    std::optional<std::string> material = get_material(k);
    std::optional<std::string> kind = get_node_type(k);
    if (!material || !kind) throw std::invalid_argument("no dialog title for node " + std::string(k));
    std::string title = _(*material) + " " + _(*kind);
    std::string section = *material + "_" + *kind;
    if (*kind == "Silo") {
        if (!number) throw std::invalid_argument("no dialog title for silo " + std::string(k) + " without a number");
        title += " " + std::to_string(*number);
        auto bin = silo_to_bin.find({*material, *number});
        if (bin != silo_to_bin.end()) title += " (" + _("Bin") + " " + std::to_string(bin->second) + ")";
        return {title, section};
    }
    if (number) title += " " + std::to_string(*number);
    return {title, section};
}

}  // namespace plantlib
