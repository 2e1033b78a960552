// plantctl: the plant software's file formats and conversions in a technician's hands.
#include "tools/plantctl.h"

#include "plantlib/plant/inventory.h"
#include "plantlib/plant/plant_files.h"
#include "plantlib/system/features.h"
#include "plantlib/system/log.h"
#include "plantlib/system/version.h"
#include "plantlib/text/usage_errors.h"

#include <algorithm>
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

std::optional<plantlib::SiloToBin> silo_to_bin_as_tevo(const Args& args) {
    if (std::optional<plantlib::SiloToBin> given = silo_to_bin_of_base_option(args)) return given;
    std::optional<std::string> found = plantlib::locate_plant_file(plantlib::PlantFile::base_ini, std::nullopt);
    if (!found) return std::nullopt;
    return plantlib::load_silo_to_bin_mapping(*found);
}

static std::string _overview() {
    std::vector<const Subcommand*> sorted;
    for (const Subcommand& s : _subcommands()) sorted.push_back(&s);
    // Registration follows the link order; the help reads better in a fixed one.
    std::sort(sorted.begin(), sorted.end(),
              [](const Subcommand* a, const Subcommand* b) { return std::strcmp(a->name, b->name) < 0; });
    std::string text =
        "Shows and checks the plant software's files as the plant software reads them.\n\n"
        "Usage:\n  plantctl SUBCOMMAND [ARGS...]\n  plantctl SUBCOMMAND --help\n  plantctl --help\n"
        "  plantctl --version\n\n"
        "Subcommands:\n";
    for (const Subcommand* s : sorted) {
        std::string name = s->name;
        text += "  " + name + std::string(name.size() < 12 ? 12 - name.size() : 1, ' ') + s->summary + "\n";
    }
    return text;
}

static const Subcommand* _find(const std::string& name) {
    for (const Subcommand& s : _subcommands())
        if (name == s.name) return &s;
    return nullptr;
}

// docopt's own words for what the option check leaves: missing or surplus positional arguments.
static std::string _docopt_reason(const std::string& what) {
    if (what.rfind("Unexpected argument: ", 0) == 0) return "more arguments than the usage takes";
    if (what == "Arguments did not match expected patterns") return "arguments missing or out of place";
    return what;
}

static int _usage_error(const std::string& reason, const std::string& usage) {
    std::fprintf(stderr, "plantctl: %s\n%s", reason.c_str(), usage.c_str());
    return 2;
}

// The command line's words: every path a failure may concern, whether it exists or not.
static std::vector<std::string> _words(const Args& args) {
    std::vector<std::string> words;
    for (const auto& [name, value] : args) {
        if (value.isString() && !value.asString().empty()) words.push_back(value.asString());
        else if (value.isStringList())
            for (const std::string& w : value.asStringList())
                if (!w.empty()) words.push_back(w);
    }
    return words;
}

// The library names the file in most of its failures; one that works on records already read
// (a structure's annotations) cannot, so the failure gets the files on disk that the command
// line names in front.
static std::string _naming_the_file(const std::string& what, const Args& args) {
    const std::vector<std::string> words = _words(args);
    for (const std::string& w : words)
        if (what.find(w) != std::string::npos) return what;
    std::string named;
    for (const std::string& w : words) {
        std::error_code ec;
        if (std::filesystem::exists(w, ec) && named.find(w) == std::string::npos)
            named += (named.empty() ? "" : ", ") + w;
    }
    return named.empty() ? what : named + ": " + what;
}

static int _run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return _usage_error("no subcommand given", _overview());
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(_overview().c_str(), stdout);
        return 0;
    }
    if (args[0] == "--version" || args[0] == "-V") {
        if (args.size() > 1) return _usage_error(args[0] + " takes no arguments", _overview());
        print_line(plantlib::VERSION);
        if (!plantlib::HAVE_XZ) print_line(std::string(plantlib::WITHOUT_XZ));
        if (!plantlib::HAVE_MQTT) print_line(std::string(plantlib::WITHOUT_MQTT));
        return 0;
    }
    const Subcommand* sub = _find(args[0]);
    if (!sub) {
        std::string best;
        for (const Subcommand& s : _subcommands())
            if (args[0].size() > 1 && std::string_view(s.name).rfind(args[0], 0) == 0) best = s.name;
        return _usage_error("unknown subcommand " + args[0] + (best.empty() ? "" : "; did you mean " + best + "?"), _overview());
    }
    Args parsed;
    try {
        parsed = docopt::docopt_parse(sub->usage, args, /*help=*/true, /*version=*/false);
    } catch (const docopt::DocoptExitHelp&) {
        std::fputs(sub->usage, stdout);
        return 0;
    } catch (const docopt::DocoptArgumentError& e) {
        // docopt knows only that the words do not fit; the options say what is wrong.
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        std::optional<std::string> fault = plantlib::usage_fault(sub->usage, rest);
        std::string reason = fault ? *fault : _docopt_reason(e.what());
        return _usage_error(std::string(sub->name) + ": " + reason,
                            plantlib::usage_section(sub->usage) + "(plantctl " + sub->name + " --help says more)\n");
    }
    plantlib::logging_setup("DEBUG", std::nullopt, true);
    try {
        return sub->run(parsed);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plantctl: %s\n", _naming_the_file(e.what(), parsed).c_str());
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
