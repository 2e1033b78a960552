// The command line: the usage text and its parsing into options.
#pragma once

#include <optional>
#include <string>

namespace tevo {

extern const char* const USAGE;

struct Options {
    bool morva = false;
    bool quick = false;
    std::optional<std::string> structure_hjson;
    std::optional<std::string> parameters_hjson;
    std::optional<std::string> schema_hjson;
    std::optional<std::string> captions_json;
    std::optional<std::string> config;
    std::optional<std::string> base_ini;
    std::optional<std::string> parameters_ini;
    std::optional<std::string> placement_ini;
    std::optional<std::string> captions;
};

// Either options to run with, or the end of the process: its status and what goes to standard
// output (help, version) or standard error (a usage error).
struct ParsedCommandLine {
    std::optional<Options> options;
    int status = 0;
    std::string out;
    std::string err;
};

// Long options may be shortened to any prefix that fits one option, and take their path from
// the next argument or after "=". "-h"/"--help" anywhere wins over every error.
ParsedCommandLine parse_command_line(int argc, const char* const* argv);

// "args: " with every option and its value, for the opening DEBUG line.
std::string args_text(const Options& o);

}  // namespace tevo
