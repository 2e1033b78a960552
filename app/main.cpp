// tevo: the parameter editor of the plant. Parses the command line, opens the log, finds the
// plant's files, then hands over to the start-up sequence; a failure nothing else caught ends
// here as CRITICAL "unhandled exception" and status 1.
#include "app/command_line.h"
#include "app/startup.h"
#include "app/version.h"
#include "plantlib/plant/plant_files.h"
#include "plantlib/system/log.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

const char* const LOG_FN = "/kelda/log/tevo.log";

// Help, version and usage errors come before the log exists; a windowed start without
// standard streams simply shows nothing.
void print_to(std::FILE* stream, const std::string& text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

int run(int argc, char** argv) {
    tevo::ParsedCommandLine cl = tevo::parse_command_line(argc, argv);
    print_to(stdout, cl.out);
    print_to(stderr, cl.err);
    if (!cl.options) return cl.status;

    plantlib::logging_setup("DEBUG", std::string(LOG_FN), true);
    spdlog::info("****************************************");
    spdlog::info("starting tevo v{}", tevo::VERSION);
    spdlog::debug("{}", tevo::args_text(*cl.options));

    std::optional<plantlib::LocatedFiles> located = plantlib::discover_plant_files(*cl.options);
    if (!located) return 1;
    return tevo::run_startup(*located);
}

// The web server's connection threads are detached and may still be answering a browser when
// the orderly shutdown is over; running the static destructors under them (the log, the shared
// state) would crash the process at its very end. Every file is written and flushed by now.
[[noreturn]] void end_process(int status) {
    if (auto logger = spdlog::default_logger()) logger->flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (...) {
        plantlib::log_current_exception(spdlog::level::critical, "unhandled exception");
    }
    end_process(status);
}
