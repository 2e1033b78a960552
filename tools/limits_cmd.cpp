// plantctl limits: checks a limits file (tevo.cfg) as tevo reads it, before a plant meets it:
// an entry tevo cannot read refuses every value of its parameter.
#include "plantlib/plant/limits_file.h"
#include "tools/plant_file_options.h"

#include <fmt/format.h>

#include <stdexcept>

namespace plantctl {

static const char* const LIMITS_USAGE =
    "Check a limits file (tevo.cfg) as tevo reads it. Prints nothing for a good file; for every\n"
    "entry that cannot be read (fewer than two fields \"min;max[;_]\", or a bound that is no\n"
    "number of the parameter's kind: real when a bound holds \".\", else whole) a line\n"
    "FILE, line N: [SECTION] KEY=VALUE: REASON, and exit status 1. tevo refuses every value\n"
    "of such a parameter until the file is mended. Without FILE, tevo.cfg is found as tevo finds\n"
    "it from the working folder.\n"
    "\n"
    "Usage:\n"
    "  plantctl limits [FILE]\n"
    "\n"
    "Options:\n"
    "  -h --help  Show this text.\n";

static int _run_limits(const Args& args) {
    const std::string fn = plant_file(args, "FILE", plantlib::PlantFile::cfg);
    plantlib::LimitsFile file = plantlib::read_limits_file(fn);
    for (const plantlib::MalformedLimit& m : file.malformed)
        print_line(fmt::format("{}, line {}: [{}] {}={}: {}", fn, m.line, m.section, m.key, m.value, m.reason));
    if (file.malformed.empty()) return 0;
    std::size_t n = file.malformed.size();
    throw std::runtime_error(
        fmt::format("{} malformed limits entr{} in {}", n, n == 1 ? "y" : "ies", fn));
}

PLANTCTL_SUBCOMMAND({"limits", "check a limits file (tevo.cfg)", LIMITS_USAGE, _run_limits});

}  // namespace plantctl
