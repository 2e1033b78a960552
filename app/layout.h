// The plain records behind the desktop windows and the legacy web pages: which node buttons the
// main window offers, the rows of the quick dialog, and one node's dialog. Field names are the
// JSON keys the web routes send.
#pragma once

#include "plantlib/text/record.h"

#include <optional>
#include <string>

namespace tevo {

using plantlib::Record;

// [{"title": caption, "_rows": [[{"k", "title"}, ...], ...]}, ...]: a group of three rows (silos,
// bins, scales) for each material switched on in the limits file's [Main] (read anew here),
// then always the group caption("Miscellaneous") with one row of the mixers, lifts, conveyers
// and the Miscellaneous node that their switches allow. Counts node_counts lacks are 0.
// Throws the INI reader's errors for a broken limits file.
Record _get_groups(const std::optional<std::string>& cfg_fn, const Record& node_counts);

// The three quick groups "Vlhkosti", "Teploty", "Hustoty", each {"title", "rows": [{"k", "kk",
// "silo_num", "material_name", "v", "unit"}, ...]}, one row per aggregate (water) silo.
// material_name is the placement's name, "---" without a placement, null without a name;
// v the value text in params, "" when it has none.
Record _get_groups_quick(const Record& node_counts, const Record& placements, const Record& params);
// The same with the shared parameter set (glo.params); throws std::logic_error while it is absent.
Record _get_groups_quick(const Record& node_counts, const Record& placements);

// {"title": the node's title, "rows": [{"kk", "v", "title", "_lim_str"}, ...]}, one row per
// parameter of the node's limits section, in the file's order; no rows for a class without a
// section. Throws std::invalid_argument when the title rule has no title for the key.
Record _get_dialog_data(const std::string& k, const Record& values, const plantlib::SiloToBin& silo_to_bin,
                        const Record& limits_by_sec, const Record& order_by_sec);
// The same with the shared limits table (glo.limits_by_sec, glo.order_by_sec).
Record _get_dialog_data(const std::string& k, const Record& values, const plantlib::SiloToBin& silo_to_bin);

}  // namespace tevo
