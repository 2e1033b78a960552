// Where a node's limits live in the limits file, and the title of its dialog, both derived from
// the node key (plantlib/node_sections, which plantctl's snapshots use too).
#pragma once

#include "plantlib/node_sections.h"

namespace tevo {

using plantlib::_get_title_and_sec;
using plantlib::_k_to_sec;

}  // namespace tevo
