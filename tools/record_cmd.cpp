// plantctl record: one exchange record of a file, as the plant's programs read it.
#include "tools/plantctl.h"

#include "plantlib/records/exchange_records.h"
#include "plantlib/text/json_text.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace plantctl {

static const char* const RECORD_USAGE =
    "Show one exchange record of a file, as JSON (null when its section is missing).\n"
    "\n"
    "Usage:\n"
    "  plantctl record KIND FILE [--section NAME]\n"
    "\n"
    "KIND is one of recipe, order, batch_request, batch_evidence1, batch_evidence2,\n"
    "continuous_evidence, interruption, production_start.\n"
    "\n"
    "Options:\n"
    "  --section NAME  Read this section instead of the kind's own (Recipe, Order, Batch_Request,\n"
    "                  Batch_Evidence1, Batch_Evidence2, Continuous_Evidence, Interruption,\n"
    "                  Production_Start).\n"
    "  -h --help       Show this text.\n";

namespace {

using FileReader = std::optional<plantlib::Record> (*)(const std::string&, std::string_view);

struct KindReader {
    std::string_view kind;
    std::string_view section;
    FileReader read;
};

constexpr KindReader READERS[] = {
    {"recipe", plantlib::RECIPE_SECTION, plantlib::recipe_from_ini_f},
    {"order", plantlib::ORDER_SECTION, plantlib::order_from_ini_f},
    {"batch_request", plantlib::BATCH_REQUEST_SECTION, plantlib::batch_request_from_ini_f},
    {"batch_evidence1", plantlib::BATCH_EVIDENCE1_SECTION, plantlib::batch_evidence1_from_ini_f},
    {"batch_evidence2", plantlib::BATCH_EVIDENCE2_SECTION, plantlib::batch_evidence2_from_ini_f},
    {"continuous_evidence", plantlib::CONTINUOUS_EVIDENCE_SECTION, plantlib::continuous_evidence_from_ini_f},
    {"interruption", plantlib::INTERRUPTION_SECTION, plantlib::interruption_from_ini_f},
    {"production_start", plantlib::PRODUCTION_START_SECTION, plantlib::production_start_from_ini_f},
};

}  // namespace

static int _run_record(const Args& args) {
    const std::string kind = args.at("KIND").asString();
    const KindReader* reader = nullptr;
    for (const KindReader& r : READERS)
        if (r.kind == kind) reader = &r;
    if (!reader) {
        std::fprintf(stderr, "plantctl: unknown record kind %s\n%s", kind.c_str(), RECORD_USAGE);
        return 2;
    }
    const std::string fn = args.at("FILE").asString();
    require_file(fn);
    const docopt::value& section = args.at("--section");
    std::optional<plantlib::Record> r =
        reader->read(fn, section && section.isString() ? std::string_view(section.asString()) : reader->section);
    print_line(plantlib::json_text(r ? *r : plantlib::Record(), plantlib::JsonForm::plain));
    return 0;
}

PLANTCTL_SUBCOMMAND({"record", "show one exchange record of a file", RECORD_USAGE, _run_record});

}  // namespace plantctl
