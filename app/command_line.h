// The command line: the usage text and its parsing into options.
#pragma once

#include "plantlib/plant/plant_files.h"

#include <optional>
#include <string>

namespace tevo {

extern const char* const USAGE;
// What --help prints after USAGE: --version and --help, the port, the log's place, the quit file.
extern const char* const HELP;

// The flags and file options, as plantlib/plant_files finds the files from them.
using Options = plantlib::PlantFileOptions;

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
