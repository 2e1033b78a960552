// plantctl stream: merges record stream files in time order, cuts out a time range and prints
// the records as JSON lines or saves them into a file.
#include "tools/plantctl.h"

#include "plantlib/records/dict_helpers.h"
#include "plantlib/records/record_streams.h"
#include "plantlib/system/log.h"
#include "plantlib/text/number_text.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace plantctl {

static const char USAGE[] =
    R"(Merges record stream files (.jsons, .jsons.xz, .msgpack, .msgpack.xz) in time order, keeps
the records from --since up to --till (both inclusive, in the unit of the records' "t") and
prints them as JSON lines, or saves them into OUT (replaced only once every record is written).
A progress bar goes to standard error when it is a terminal or with --progress; it needs both
--since and --till.

Usage:
  plantctl stream [--since T] [--till T] [--progress] [--output OUT] FILE...
  plantctl stream --help

Options:
  --since T      leave out records before T
  --till T       stop at the first record after T
  --progress     draw the progress bar even when standard error is no terminal
  --output OUT   save the records into OUT instead of printing them
)";

static bool _ends_with(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

static plantlib::RecordStream _reader(const std::string& fn) {
    if (_ends_with(fn, ".jsons")) return plantlib::read_jsons(fn);
    if (_ends_with(fn, ".jsons.xz")) return plantlib::read_jsons_xz(fn);
    if (_ends_with(fn, ".msgpack")) return plantlib::read_msgpacks(fn);
    if (_ends_with(fn, ".msgpack.xz")) return plantlib::read_msgpacks_xz(fn);
    throw std::runtime_error(fn + ": not a record stream file (.jsons, .jsons.xz, .msgpack, .msgpack.xz)");
}

// A bound given on the command line; nullopt without the option. Throws for a text that is no number.
static std::optional<double> _bound(const Args& args, const char* option) {
    const docopt::value& v = args.at(option);
    if (!v || !v.isString()) return std::nullopt;
    std::optional<double> t = plantlib::parse_real(v.asString());
    if (!t || !std::isfinite(*t)) throw std::invalid_argument(fmt::format("{} takes a number, not {}", option, v.asString()));
    return t;
}

namespace {

// "[##########          ]  50%  1234 records  0:00:12.345", redrawn in place.
class ProgressBar {
public:
    explicit ProgressBar(const std::size_t& records) : records_(records) {}
    void draw(double p) {
        constexpr int WIDTH = 30;
        const int filled = static_cast<int>(p * WIDTH);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const std::string line = fmt::format("\r[{}{}] {:3}%  {} records  {}", std::string(filled, '#'),
                                             std::string(WIDTH - filled, ' '), static_cast<int>(p * 100 + 0.5),
                                             records_, plantlib::humanize_dt(elapsed));
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        drawn_ = true;
    }
    void finish() {
        if (drawn_) std::fputc('\n', stderr);
    }

private:
    const std::size_t& records_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    bool drawn_ = false;
};

}  // namespace

static int run_stream(const Args& args) {
    std::optional<double> since, till;
    try {
        since = _bound(args, "--since");
        till = _bound(args, "--till");
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "plantctl: %s\n%s", e.what(), USAGE);
        return 2;
    }
    const bool asked = args.at("--progress").asBool();
    if (asked && !(since && till)) {
        std::fprintf(stderr, "plantctl: --progress needs --since and --till\n%s", USAGE);
        return 2;
    }
    std::vector<plantlib::RecordStream> inputs;
    for (const std::string& fn : args.at("FILE").asStringList()) inputs.push_back(_reader(fn));
    plantlib::RecordStream records = plantlib::filter_since_till(plantlib::merge_iterables_by_t(std::move(inputs)), since, till);

    std::size_t count = 0;
    ProgressBar bar(count);
    if (since && till && (asked || plantlib::stderr_is_terminal()))
        records = plantlib::progress(std::move(records), *since, *till, [&bar](double p) { bar.draw(p); });

    const docopt::value& output = args.at("--output");
    const bool to_file = output && output.isString();
    if (to_file) records = plantlib::save_to_jsons(output.asString(), std::move(records));
    // Lines go out in large pieces; the records before a failure are printed before its message.
    std::string pending;
    auto flush = [&pending] {
        if (std::fwrite(pending.data(), 1, pending.size(), stdout) != pending.size() || std::fflush(stdout) != 0)
            throw std::runtime_error("cannot write to standard output");
        pending.clear();
    };
    try {
        for (plantlib::Record& r : records) {
            ++count;
            if (to_file) continue;
            pending += plantlib::jsons_line(r);
            pending += '\n';
            if (pending.size() >= (1 << 20)) flush();
        }
    } catch (...) {
        bar.finish();
        try {
            flush();
        } catch (const std::exception&) {
            // The stream's own failure is the one to report.
        }
        throw;
    }
    bar.finish();
    flush();
    return 0;
}

PLANTCTL_SUBCOMMAND({"stream", "merge, filter and save record stream files", USAGE, run_stream});

}  // namespace plantctl
