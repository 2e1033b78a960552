// plantctl hjson: reads an Hjson file and writes it back as Hjson or JSON.
#include "tools/plantctl.h"

#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"

namespace plantctl {

static const char USAGE[] =
    R"(Reads an Hjson file and prints the document, as Hjson (the writer's layout) or as JSON.

Usage:
  plantctl hjson FILE [--json]
  plantctl hjson --help

Options:
  --json   print JSON instead of Hjson
)";

static int run_hjson(const Args& args) {
    const plantlib::Record doc = plantlib::read_hjson_file(args.at("FILE").asString());
    print_line(args.at("--json").asBool() ? plantlib::json_text(doc, plantlib::JsonForm::plain)
                                          : plantlib::hjson_text(doc));
    return 0;
}

PLANTCTL_SUBCOMMAND({"hjson", "read an Hjson file, print it as Hjson or JSON", USAGE, run_hjson});

}  // namespace plantctl
