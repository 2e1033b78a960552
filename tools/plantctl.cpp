// plantctl: the plant software's file formats and conversions in a technician's hands.
#include "tools/plantctl.h"

#include "plantlib/features.h"
#include "plantlib/inventory.h"
#include "plantlib/log.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace plantctl {

static std::vector<Subcommand>& _subcommands() {
    static std::vector<Subcommand> all;
    return all;
}

bool register_subcommand(const Subcommand& s) {
    _subcommands().push_back(s);
    return true;
}

void print_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void refuse_special_file(const std::string& fn) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(fn, ec);
    if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st) && !std::filesystem::is_directory(st))
        throw std::runtime_error(fn + " is not a regular file");
}

void require_file(const std::string& fn) {
    if (std::filesystem::is_directory(fn)) throw std::runtime_error(fn + " is a directory");
    // Before opening: opening a pipe already waits for a writer.
    refuse_special_file(fn);
    if (!std::ifstream(fn, std::ios::binary)) throw std::runtime_error("cannot open " + fn);
}

std::optional<plantlib::SiloToBin> silo_to_bin_of_base_option(const Args& args) {
    const docopt::value& base = args.at("--base-ini");
    if (!base || !base.isString()) return std::nullopt;
    require_file(base.asString());
    return plantlib::load_silo_to_bin_mapping(base.asString());
}

static std::string _overview() {
    std::string text =
        "plantctl: inspect, check and migrate plant files.\n\n"
        "Usage:\n  plantctl SUBCOMMAND [ARGS...]\n  plantctl SUBCOMMAND --help\n  plantctl --help\n  plantctl --version\n\n"
        "Subcommands:\n";
    for (const Subcommand& s : _subcommands()) {
        std::string name = s.name;
        text += "  " + name + std::string(name.size() < 12 ? 12 - name.size() : 1, ' ') + s.summary + "\n";
    }
    return text;
}

static const Subcommand* _find(const std::string& name) {
    for (const Subcommand& s : _subcommands())
        if (name == s.name) return &s;
    return nullptr;
}

static int _run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(_overview().c_str(), stderr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(_overview().c_str(), stdout);
        return 0;
    }
    if (args[0] == "--version") {
        print_line(PLANTCTL_VERSION);
        if (!plantlib::HAVE_XZ) print_line(std::string(plantlib::WITHOUT_XZ));
        return 0;
    }
    const Subcommand* sub = _find(args[0]);
    if (!sub) {
        std::fprintf(stderr, "plantctl: unknown subcommand %s\n", args[0].c_str());
        std::fputs(_overview().c_str(), stderr);
        return 2;
    }
    Args parsed;
    try {
        parsed = docopt::docopt_parse(sub->usage, args, /*help=*/true, /*version=*/false);
    } catch (const docopt::DocoptExitHelp&) {
        std::fputs(sub->usage, stdout);
        return 0;
    } catch (const docopt::DocoptArgumentError& e) {
        std::fprintf(stderr, "%s\n%s", e.what(), sub->usage);
        return 2;
    }
    plantlib::logging_setup("DEBUG", std::nullopt, true);
    try {
        return sub->run(parsed);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plantctl: %s\n", e.what());
        return 1;
    }
}

}  // namespace plantctl

int main(int argc, char** argv) {
    try {
        return plantctl::_run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plantctl: %s\n", e.what());
        return 1;
    }
}
