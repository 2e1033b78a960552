// plantctl stream: merges record stream files in time order, cuts out a time range and prints
// the records as JSON lines or saves them into a file of any of the four forms.
#include "tools/plantctl.h"

#include "plantlib/records/dict_helpers.h"
#include "plantlib/records/record_streams.h"
#include "plantlib/records/stream_files.h"
#include "plantlib/system/log.h"
#include "plantlib/text/number_text.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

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
prints them as JSON lines, or saves them into OUT in the form its suffix names (one of the
same four; OUT is replaced only once every record is written).
A record passed over is a WARNING naming its file and line: a damaged JSON line, or, when
several files are merged, a record whose "t" is earlier than the one before it in its file
(the merge's output stays in time order). --strict makes the first of them end the command
with status 1, OUT left as it was.
A progress bar goes to standard error when it is a terminal or with --progress; it needs both
--since and --till.

Usage:
  plantctl stream [--since T] [--till T] [--progress] [--strict] [--output OUT] FILE...
  plantctl stream --help

Options:
  --since T      leave out records before T
  --till T       stop at the first record after T
  --progress     draw the progress bar even when standard error is no terminal
  --strict       fail on the first record passed over instead of going on
  --output OUT   save the records into OUT instead of printing them
)";

static plantlib::StreamForm _form(const std::string& fn) {
    std::optional<plantlib::StreamForm> form = plantlib::stream_form_of(fn);
    if (!form) throw std::runtime_error(fmt::format("{}: not a record stream file ({})", fn, plantlib::STREAM_SUFFIXES));
    return *form;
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
        drawn_ = false;
    }

private:
    const std::size_t& records_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    bool drawn_ = false;
};

// Says of every record passed over; with --strict the first one ends the command.
struct PassedOver {
    bool strict = false;
    ProgressBar* bar = nullptr;
    void operator()(const std::string& what) const {
        if (bar) bar->finish();  // the warning on a line of its own, not inside the bar
        spdlog::warn("passed over: {}", what);
        if (strict) throw std::runtime_error(what + " (--strict)");
    }
};

// One input of a merge, whose records must come in time order for the merge's output to: a
// record earlier than the last one handed on is passed over.
class InTimeOrder : public plantlib::RecordStream::Source {
public:
    InTimeOrder(plantlib::RecordStream in, std::string fn, bool lines, plantlib::StreamPosition position,
                const PassedOver& passed_over)
        : in_(std::move(in)), fn_(std::move(fn)), lines_(lines), position_(std::move(position)), passed_over_(passed_over) {}
    std::optional<plantlib::Record> next() override {
        while (std::optional<plantlib::Record> r = in_.next()) {
            double t = 0;  // as the merge takes a record without "t"
            if (r->is_object()) {
                auto it = r->find("t");
                if (it != r->end() && it->is_number()) t = it->get<double>();
            }
            if (last_ && t < *last_) {
                passed_over_(fmt::format("{}, {} {}: \"t\" {} is earlier than {} before it", fn_, lines_ ? "line" : "object",
                                         *position_, t, *last_));
                continue;
            }
            last_ = t;
            return r;
        }
        return std::nullopt;
    }

private:
    plantlib::RecordStream in_;
    std::string fn_;
    bool lines_;
    plantlib::StreamPosition position_;
    const PassedOver& passed_over_;
    std::optional<double> last_;
};

// Standard output in large pieces; the records before a failure are printed before its message.
class Printer {
public:
    void line(std::string_view text) {
        pending_ += text;
        pending_ += '\n';
        if (pending_.size() >= (1 << 20)) flush();
    }
    void flush() {
        if (std::fwrite(pending_.data(), 1, pending_.size(), stdout) != pending_.size() || std::fflush(stdout) != 0)
            throw std::runtime_error("cannot write to standard output");
        pending_.clear();
    }

private:
    std::string pending_;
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
    // Every name is checked before anything is read or written.
    const std::vector<std::string> files = args.at("FILE").asStringList();
    std::vector<plantlib::StreamForm> forms;
    for (const std::string& fn : files) forms.push_back(_form(fn));
    const docopt::value& output = args.at("--output");
    const std::optional<std::string> out_fn = output && output.isString() ? std::optional(output.asString()) : std::nullopt;
    // Printed lines are JSON lines too.
    const plantlib::StreamForm out_form = out_fn ? _form(*out_fn) : plantlib::StreamForm::jsons;

    std::size_t count = 0;
    ProgressBar bar(count);
    PassedOver passed_over{args.at("--strict").asBool(), &bar};
    auto damaged = [&passed_over](std::size_t, const std::string& reason) { passed_over(reason); };
    std::optional<plantlib::StreamFileWriter> writer;
    Printer printer;
    try {
        if (out_fn) writer.emplace(*out_fn, out_form);
        // One JSON lines file and no window: each line's text goes out as it stands, unbuilt.
        if (files.size() == 1 && plantlib::is_jsons(forms[0]) && !since && !till && plantlib::is_jsons(out_form)) {
            plantlib::JsonsTexts texts(files[0], plantlib::is_xz(forms[0]), damaged);
            while (std::optional<std::string_view> line = texts.next()) {
                if (writer) writer->write_jsons_text(*line);
                else printer.line(*line);
            }
        } else {
            std::vector<plantlib::RecordStream> inputs;
            for (std::size_t i = 0; i < files.size(); ++i) {
                auto position = std::make_shared<std::size_t>(0);
                plantlib::RecordStream in = plantlib::read_stream_file(files[i], forms[i], damaged, position);
                if (files.size() > 1)
                    in = plantlib::RecordStream(std::make_unique<InTimeOrder>(std::move(in), files[i], plantlib::is_jsons(forms[i]),
                                                                              position, passed_over));
                inputs.push_back(std::move(in));
            }
            // A layer that has nothing to do is left out: one file is no merge, no bound no window.
            plantlib::RecordStream records =
                inputs.size() == 1 ? std::move(inputs[0]) : plantlib::merge_iterables_by_t(std::move(inputs));
            if (since || till) records = plantlib::filter_since_till(std::move(records), since, till);
            if (since && till && (asked || plantlib::stderr_is_terminal()))
                records = plantlib::progress(std::move(records), *since, *till, [&bar](double p) { bar.draw(p); });
            for (plantlib::Record& r : records) {
                ++count;
                if (writer) writer->write(r);
                else printer.line(plantlib::jsons_line(r));
            }
        }
        if (writer) writer->commit();
    } catch (...) {
        bar.finish();
        try {
            printer.flush();
        } catch (const std::exception&) {
            // The stream's own failure is the one to report.
        }
        throw;
    }
    bar.finish();
    printer.flush();
    return 0;
}

PLANTCTL_SUBCOMMAND({"stream", "merge, filter and save record stream files", USAGE, run_stream});

}  // namespace plantctl
