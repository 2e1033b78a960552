// plantctl diff: two parameter files or snapshots compared value by value.
#include "tools/plantctl.h"

#include "plantlib/plant/snapshot_diff.h"
#include "plantlib/text/json_text.h"

#include <cstdio>
#include <exception>

namespace plantctl {

static const char* const DIFF_USAGE =
    "Compare two parameter files value by value: parameters.ini (.ini), parameters.hjson\n"
    "(.hjson), or snapshots of plantctl export (.csv, .json). Prints {\"added\": [...],\n"
    "\"removed\": [...], \"changed\": [...]}, items {\"node\", \"parameter\", \"value\"} (\"old\" and\n"
    "\"new\" for a change), or a table with --table (\"-\" removed, \"+\" added, \"~\" changed).\n"
    "Numbers compare by value (5 equals 5.0).\n"
    "\n"
    "Exit status as diff(1): 0 when the values are equal, 1 when they differ, 2 for trouble\n"
    "(a file that cannot be read; unlike plantctl's other failures, which exit 1).\n"
    "\n"
    "Usage:\n"
    "  plantctl diff A B [--table]\n"
    "\n"
    "Options:\n"
    "  --table    A table instead of JSON.\n"
    "  -h --help  Show this text.\n";

static int _run_diff(const Args& args) {
    plantlib::Record diff;
    try {
        diff = plantlib::diff_parameter_values(plantlib::read_parameter_values(args.at("A").asString()),
                                               plantlib::read_parameter_values(args.at("B").asString()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plantctl: %s\n", e.what());
        return 2;
    }
    if (args.at("--table").asBool()) {
        std::string table = plantlib::diff_table(diff);
        std::fwrite(table.data(), 1, table.size(), stdout);
        std::fflush(stdout);
    } else {
        print_line(plantlib::json_text(diff, plantlib::JsonForm::plain));
    }
    bool equal = diff.at("added").empty() && diff.at("removed").empty() && diff.at("changed").empty();
    return equal ? 0 : 1;
}

PLANTCTL_SUBCOMMAND({"diff", "compare two parameter files or snapshots (exit 0 equal, 1 different, 2 trouble)",
                     DIFF_USAGE, _run_diff});

}  // namespace plantctl
