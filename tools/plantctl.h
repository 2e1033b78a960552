// plantctl's subcommands: each file of tools/ registers one, with its usage text (parsed by
// docopt) and a function that calls the library and prints the result.
#pragma once

#include "plantlib/text/record.h"

#include <docopt/docopt.h>

#include <map>
#include <optional>
#include <string>

namespace plantctl {

using Args = std::map<std::string, docopt::value>;

struct Subcommand {
    const char* name;     // the first word after plantctl
    const char* summary;  // one line for plantctl --help
    const char* usage;    // a docopt text: "Usage:\n  plantctl NAME ...\n" and its options
    int (*run)(const Args& args);  // returns the exit status; a throw becomes "plantctl: ..." and 1
};

bool register_subcommand(const Subcommand& s);

// Writes text and a line feed to standard output.
void print_line(const std::string& text);

// The library reads a plant file it cannot open as empty, which suits the plant's optional
// files; a technician who mistypes a path must hear of it. Throws std::runtime_error for a
// directory or a file that cannot be opened.
void require_file(const std::string& fn);
// A device or a pipe would be read for ever, or wait for a writer: throws std::runtime_error
// for an existing path that is neither a regular file nor a directory. A missing path passes.
void refuse_special_file(const std::string& fn);

// The silo-to-bin map of the base.ini named by --base-ini, or nullopt without the option.
std::optional<plantlib::SiloToBin> silo_to_bin_of_base_option(const Args& args);
// The same, or without the option that of the base.ini tevo would find from the working folder
// (nullopt when there is none).
std::optional<plantlib::SiloToBin> silo_to_bin_as_tevo(const Args& args);

}  // namespace plantctl

#define PLANTCTL_CONCAT2(a, b) a##b
#define PLANTCTL_CONCAT(a, b) PLANTCTL_CONCAT2(a, b)
// Registers a subcommand at start: PLANTCTL_SUBCOMMAND({"ini", "...", USAGE, run_ini});
#define PLANTCTL_SUBCOMMAND(...) \
    static const bool PLANTCTL_CONCAT(plantctl_registered_, __LINE__) = ::plantctl::register_subcommand(__VA_ARGS__)
