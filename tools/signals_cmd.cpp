// plantctl signals: every wired signal of a base.ini by its key and by its signal name.
#include "tools/plantctl.h"

#include "plantlib/plant/signals.h"
#include "plantlib/text/json_text.h"

namespace plantctl {

static const char SIGNALS_USAGE[] =
    R"(Lists the signals of a base.ini both ways: base.ini key -> signal name ("base_to_ior") and
signal name -> base.ini key ("ior_to_base"). Signals that are not connected are left out.

Usage:
  plantctl signals BASE
  plantctl signals --help
)";

static int run_signals(const Args& args) {
    const std::string base = args.at("BASE").asString();
    require_file(base);
    plantlib::SignalMaps maps = plantlib::build_signal_maps(base);
    plantlib::Record out = plantlib::Record::object();
    out["base_to_ior"] = std::move(maps.base_to_ior);
    out["ior_to_base"] = std::move(maps.ior_to_base);
    print_line(plantlib::json_text(out, plantlib::JsonForm::plain));
    return 0;
}

PLANTCTL_SUBCOMMAND({"signals", "list the signals of a base.ini by key and by signal name", SIGNALS_USAGE,
                     run_signals});

}  // namespace plantctl
