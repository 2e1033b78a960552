// plantctl changes: tevo's change journal, filtered, as JSON lines or as a table for people.
#include "tools/plantctl.h"

#include "plantlib/plant/change_journal.h"
#include "plantlib/records/dict_helpers.h"
#include "plantlib/records/exchange_records.h"
#include "plantlib/records/plant_time.h"
#include "plantlib/records/record_streams.h"
#include "plantlib/text/number_text.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace plantctl {

static const char USAGE[] =
    R"(Prints tevo's change journal (/kelda/log/tevo-changes.jsons unless FILE is given): one
record per value a save changed, when, in which mode, from which station, from what to what.
T is seconds since 1970 or a date and time on the plant's clock (Europe/Prague), such as
"24.12.2026 06:40" or "24.12.2026 06:40:30"; both bounds are inclusive. The records come as
JSON lines in the journal's order, or with --table as a table with the plant's local times.
A damaged line of the journal is passed over with a warning.

Usage:
  plantctl changes [--since T] [--till T] [--node K] [--parameter P] [--file PATH] [--table] [FILE]
  plantctl changes --help

Options:
  --since T      leave out changes before T
  --till T       leave out changes after T
  --node K       only the changes of node K (AggregateSilo1)
  --parameter P  only the changes of parameter P (as the plant file names it)
  --file PATH    only the changes of the parameter file PATH (one plant copy of several on this
                 computer), and those journaled before records named their file
  --table        an aligned table with local times instead of JSON lines
)";

static std::optional<std::string> _text(const Args& args, const char* option) {
    const docopt::value& v = args.at(option);
    if (!v || !v.isString()) return std::nullopt;
    return v.asString();
}

// Seconds since 1970, or "DD.MM.YYYY H:mm[:ss]" on the plant's clock.
static std::optional<double> _time(const Args& args, const char* option) {
    std::optional<std::string> text = _text(args, option);
    if (!text) return std::nullopt;
    if (std::optional<double> t = plantlib::parse_real(*text); t && std::isfinite(*t)) return t;
    const std::size_t blank = text->find(' ');
    if (blank != std::string::npos) {
        plantlib::Record d = plantlib::Record::object();
        d["Date"] = text->substr(0, blank);
        d["Time"] = text->substr(text->find_first_not_of(' ', blank));
        try {
            return plantlib::add_timestamp_if_not_present(std::move(d)).at("t").get<double>();
        } catch (const plantlib::DateTimeError&) {
        }
    }
    throw std::invalid_argument(fmt::format(
        "{} takes seconds since 1970 or a local date and time such as \"24.12.2026 06:40\", not \"{}\"", option,
        *text));
}

static std::string _local(double t) {
    plantlib::PlantWallClock c = plantlib::plant_wall_clock_of(t);
    return fmt::format("{:02}.{:02}.{} {:02}:{:02}:{:02}", c.day, c.month, c.year, c.hour, c.minute, c.second);
}

// A list (the dosing phases) in its JSON form, as plantctl shows lists elsewhere.
static std::string _shown(const plantlib::Record& v) { return v.is_null() ? "-" : plantlib::str2(v); }

// Every row is held to learn the widths: the table is meant for a person's screen, and its
// rows are short texts, not records.
static void _print_table(plantlib::RecordStream changes) {
    constexpr std::size_t COLUMNS = 7;
    using Row = std::array<std::string, COLUMNS>;
    std::vector<Row> rows = {{"time", "mode", "station", "node", "parameter", "old", "new"}};
    while (std::optional<plantlib::Record> r = changes.next()) {
        const plantlib::Record& c = *r;
        rows.push_back({_local(c.at("t").get<double>()), c.at("mode").get<std::string>(),
                        c.at("station").get<std::string>(), c.at("node").get<std::string>(),
                        c.at("parameter").get<std::string>(), _shown(c.value("old", plantlib::Record())),
                        _shown(c.value("new", plantlib::Record()))});
    }
    std::array<std::size_t, COLUMNS> width{};
    for (const Row& row : rows)
        for (std::size_t i = 0; i < COLUMNS; ++i) width[i] = std::max(width[i], row[i].size());
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < COLUMNS; ++i) {
            // The values are numbers: right-aligned, so their points line up.
            const bool number = i >= 5;
            std::string pad(width[i] - row[i].size(), ' ');
            if (i) line += "  ";
            line += number ? pad + row[i] : (i + 1 == COLUMNS ? row[i] : row[i] + pad);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        print_line(line);
    }
}

static int run_changes(const Args& args) {
    std::string fn = _text(args, "FILE").value_or(std::string(plantlib::CHANGE_JOURNAL_FN));
    require_file(fn);
    plantlib::ChangeFilter filter;
    filter.since = _time(args, "--since");
    filter.till = _time(args, "--till");
    filter.node = _text(args, "--node");
    filter.parameter = _text(args, "--parameter");
    if (std::optional<std::string> file = _text(args, "--file")) filter.file = plantlib::journal_file_name(*file);
    plantlib::RecordStream changes = plantlib::filter_changes(plantlib::read_change_journal(fn), filter);
    if (args.at("--table").asBool()) {
        _print_table(std::move(changes));
        return 0;
    }
    while (std::optional<plantlib::Record> r = changes.next()) print_line(plantlib::jsons_line(*r));
    return 0;
}

PLANTCTL_SUBCOMMAND({"changes", "tevo's change journal: who changed which value, when, from what to what",
                     USAGE, run_changes});

}  // namespace plantctl
