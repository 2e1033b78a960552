#include "app/command_line.h"

#include "app/version.h"
#include "plantlib/system/features.h"

#include "plantlib/text/usage_errors.h"

#include <docopt/docopt.h>
#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tevo {

const char* const USAGE = R"(Parameters.

Usage:
  tevo [options]

Options:
  --morva                  Run in morva mode (webui only).
  --quick                  Show the quick settings interface.
  --structure-hjson <fn>   Path to structure.hjson file.
  --parameters-hjson <fn>  Path to parameters.hjson file.
  --schema-hjson <fn>      Path to schema.hjson file.
  --captions-json <fn>     Path to captions.json file.
  --config <fn>            Path to tevo.cfg file.
  --base-ini <fn>          Path to base.ini file.
  --parameters-ini <fn>    Path to parameters.ini file.
  --placement-ini <fn>     Path to placement.ini file.
  --captions <fn>          Path to captions file.
)";

// What --help adds to the usage text: what a technician looks for first on a plant computer.
const char* const HELP = R"(  --version                Show the version.
  -h --help                Show this text.

The web mode (--morva) serves its pages on port 7780 of every address of this computer.
The log is appended to /kelda/log/tevo.log, and every saved change to
/kelda/log/tevo-changes.jsons. tevo ends when a file named "quit" appears in its working
folder (in the web mode also on Ctrl+C). A file without its option is looked for from the
working folder ("../set/base.ini", "../set/parameters.ini", ...) and then under /kelda.
)";

static const char* const USAGE_SECTION = "Usage:\n  tevo [options]\n";

static std::optional<std::string> _path(const std::map<std::string, docopt::value>& args, const char* name) {
    const docopt::value& v = args.at(name);
    if (!v || !v.isString()) return std::nullopt;
    return v.asString();
}

static ParsedCommandLine _usage_error(std::string line) {
    ParsedCommandLine r;
    r.status = 1;
    r.err = line + "\n" + USAGE_SECTION;
    return r;
}

ParsedCommandLine parse_command_line(int argc, const char* const* argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Help is answered before anything else is looked at, so it wins over any error.
    if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-h" || a == "--help"; })) {
        ParsedCommandLine r;
        r.out = std::string(USAGE) + HELP;
        return r;
    }
    std::map<std::string, docopt::value> parsed;
    try {
        // docopt's own wrapper prints and exits with its own statuses; its parser throws instead.
        parsed = docopt::docopt_parse(USAGE, args, /*help=*/false, /*version=*/true);
    } catch (const docopt::DocoptExitVersion&) {
        ParsedCommandLine r;
        r.out = std::string(VERSION) + "\n";
        if (!plantlib::HAVE_MQTT) r.out += std::string(plantlib::WITHOUT_MQTT) + "\n";
        return r;
    } catch (const docopt::DocoptArgumentError& e) {
        std::optional<std::string> fault = plantlib::usage_fault(std::string(USAGE) + HELP, args);
        return _usage_error("tevo: " + (fault ? *fault : std::string(e.what())));
    } catch (const docopt::DocoptExitHelp&) {
        ParsedCommandLine r;
        r.out = std::string(USAGE) + HELP;
        return r;
    }
    Options o;
    o.morva = parsed.at("--morva").asBool();
    o.quick = parsed.at("--quick").asBool();
    for (const plantlib::PlantFileOption& option : plantlib::PLANT_FILE_OPTIONS)
        o.*option.field = _path(parsed, option.name);
    ParsedCommandLine r;
    r.options = std::move(o);
    return r;
}

static std::string _quoted(const std::optional<std::string>& p) {
    if (!p) return "null";
    std::string s = "'";
    for (char c : *p) {
        if (c == '\'' || c == '\\') s += '\\';
        s += c;
    }
    return s + "'";
}

std::string args_text(const Options& o) {
    return fmt::format(
        "args: {{'--morva': {}, '--quick': {}, '--structure-hjson': {}, '--parameters-hjson': {}, "
        "'--schema-hjson': {}, '--captions-json': {}, '--config': {}, '--base-ini': {}, "
        "'--parameters-ini': {}, '--placement-ini': {}, '--captions': {}}}",
        o.morva, o.quick, _quoted(o.structure_hjson), _quoted(o.parameters_hjson), _quoted(o.schema_hjson),
        _quoted(o.captions_json), _quoted(o.config), _quoted(o.base_ini), _quoted(o.parameters_ini),
        _quoted(o.placement_ini), _quoted(o.captions));
}

}  // namespace tevo
