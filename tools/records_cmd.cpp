// plantctl records: every production record of an exchange file at once.
#include "tools/plantctl.h"

#include "plantlib/records/exchange_records.h"
#include "plantlib/text/json_text.h"

namespace plantctl {

static const char* const RECORDS_USAGE =
    "Show the order, recipe, batch request and both batch evidence parts of an exchange file,\n"
    "as JSON: {\"Order\": ..., \"Recipe\": ..., \"Batch_Request\": ..., \"Batch_Evidence1\": ...,\n"
    "\"Batch_Evidence2\": ...}, without the sections the file lacks.\n"
    "\n"
    "Usage:\n"
    "  plantctl records FILE\n"
    "\n"
    "Options:\n"
    "  -h --help  Show this text.\n";

static int _run_records(const Args& args) {
    const std::string fn = args.at("FILE").asString();
    require_file(fn);
    print_line(plantlib::json_text(plantlib::read_complete_ini(fn), plantlib::JsonForm::plain));
    return 0;
}

PLANTCTL_SUBCOMMAND({"records", "show the production records of an exchange file", RECORDS_USAGE, _run_records});

}  // namespace plantctl
