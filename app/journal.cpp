#include "app/journal.h"

#include "app/limits.h"
#include "plantlib/records/plant_time.h"
#include "plantlib/system/log.h"
#include "plantlib/text/record.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>


#include <memory>
#include <mutex>

namespace fs = std::filesystem;

namespace tevo {

namespace {

struct Journal {
    fs::path fn;
    std::string mode;
    std::string station;  // the desktop modes' host name
    std::string file;     // the plant's parameter file as records name it; empty: none named
    std::unique_ptr<plantlib::LastChanges> index;  // null: last changes are not shown
};

// Set up by open_journal before other threads run; the appends themselves are serialised here,
// so that the journal's order is the order of the saves and the index follows it.
std::mutex journal_mutex;
std::unique_ptr<Journal> journal;
std::function<void()> journal_grew_hook;

void _append(std::vector<Record> records) {
    if (records.empty()) return;
    std::lock_guard<std::mutex> lock(journal_mutex);
    if (!journal) return;
    try {
        plantlib::append_changes(journal->fn, records);
    } catch (...) {
        plantlib::log_current_exception(spdlog::level::err, "cannot write the change journal, the save stands");
        return;
    }
    if (journal->index)
        for (const Record& r : records) journal->index->take(r);
    if (journal_grew_hook) journal_grew_hook();
}

}  // namespace

void open_journal(fs::path fn, std::string mode, bool show_last_changes, const std::optional<fs::path>& parameter_fn) {
    auto j = std::make_unique<Journal>();
    j->fn = std::move(fn);
    j->mode = std::move(mode);
    j->station = host_name();
    if (parameter_fn) j->file = plantlib::journal_file_name(*parameter_fn);
    if (show_last_changes) {
        std::error_code ec;
        fs::file_status st = fs::status(j->fn, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            spdlog::warn("change journal {} cannot be read, last changes are not shown: {}", j->fn.string(),
                         ec.message());
        } else if (fs::exists(st) && !fs::is_regular_file(st)) {
            spdlog::warn("change journal {} is no file, last changes are not shown", j->fn.string());
        } else {
            auto index = std::make_unique<plantlib::LastChanges>();
            try {
                if (fs::exists(st)) {
                    // Another plant copy's changes are no changes of this plant's values.
                    plantlib::ChangeFilter own;
                    if (!j->file.empty()) own.file = j->file;
                    std::size_t n = plantlib::take_all(
                        *index, plantlib::filter_changes(plantlib::read_change_journal(j->fn), std::move(own)));
                    spdlog::debug("change journal {}: {} records, {} values", j->fn.string(), n, index->size());
                }
                j->index = std::move(index);
            } catch (const std::exception& e) {
                spdlog::warn("change journal {} cannot be read, last changes are not shown: {}", j->fn.string(),
                             e.what());
            }
        }
    }
    std::lock_guard<std::mutex> lock(journal_mutex);
    journal = std::move(j);
}

void set_journal_grew_hook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(journal_mutex);
    journal_grew_hook = std::move(hook);
}

void close_journal() {
    std::lock_guard<std::mutex> lock(journal_mutex);
    journal.reset();
}

std::optional<fs::path> journal_file() {
    std::lock_guard<std::mutex> lock(journal_mutex);
    if (!journal) return std::nullopt;
    return journal->fn;
}

void journal_web_change(const std::string& station, const std::string& node, const std::string& parameter,
                        const Record& old_v, const Record& new_v) {
    std::string mode, file;
    {
        std::lock_guard<std::mutex> lock(journal_mutex);
        if (!journal) return;
        mode = journal->mode;
        file = journal->file;
    }
    _append({plantlib::change_record(plantlib::journal_now(), mode, station, node, parameter, old_v, new_v, file)});
}

void journal_value_changes(const std::vector<plantlib::ValueChange>& changes) {
    std::string mode, station, file;
    {
        std::lock_guard<std::mutex> lock(journal_mutex);
        if (!journal) return;
        mode = journal->mode;
        station = journal->station;
        file = journal->file;
    }
    const double t = plantlib::journal_now();
    std::vector<Record> records;
    records.reserve(changes.size());
    for (const plantlib::ValueChange& c : changes)
        records.push_back(plantlib::change_record(t, mode, station, c.node, c.parameter, c.old_v, c.new_v, file));
    _append(std::move(records));
}

// The filter as this plant's readers ask: only its own file's records, unless told otherwise.
static plantlib::ChangeFilter _own(plantlib::ChangeFilter filter, const std::string& file) {
    if (!filter.file && !file.empty()) filter.file = file;
    return filter;
}

std::optional<Record> last_change(std::string_view node, std::string_view parameter) {
    std::lock_guard<std::mutex> lock(journal_mutex);
    if (!journal || !journal->index) return std::nullopt;
    return journal->index->last(node, parameter);
}

bool last_changes_shown() {
    std::lock_guard<std::mutex> lock(journal_mutex);
    return journal && journal->index;
}

std::vector<Record> last_changes(const plantlib::ChangeFilter& wanted, std::size_t limit) {
    std::vector<Record> all;
    plantlib::ChangeFilter filter;
    {
        std::lock_guard<std::mutex> lock(journal_mutex);
        if (!journal || !journal->index) return {};
        all = journal->index->newest_first();
        filter = _own(wanted, journal->file);
    }
    std::vector<Record> out;
    for (Record& r : all) {
        if (out.size() == limit) break;
        if (filter.matches(r)) out.push_back(std::move(r));
    }
    return out;
}

std::vector<Record> journal_records(const plantlib::ChangeFilter& wanted, std::size_t limit) {
    fs::path fn;
    plantlib::ChangeFilter filter;
    {
        std::lock_guard<std::mutex> lock(journal_mutex);
        if (!journal) return {};
        fn = journal->fn;
        filter = _own(wanted, journal->file);
    }
    return plantlib::newest_changes_in(fn, filter, limit);
}

std::string changed_text(double t) {
    plantlib::PlantWallClock c = plantlib::plant_wall_clock_of(t);
    return fmt::format("{} {:02}.{:02}. {:02}:{:02}", caption_or("Changed", "changed"), c.day, c.month, c.hour, c.minute);
}


std::string station_of(const std::string& address, unsigned port) {
    constexpr std::string_view MAPPED = "::ffff:";
    if (address.rfind(MAPPED, 0) == 0 && address.find('.') != std::string::npos)
        return fmt::format("{}:{}", address.substr(MAPPED.size()), port);
    if (address.find(':') != std::string::npos) return fmt::format("[{}]:{}", address, port);
    return fmt::format("{}:{}", address, port);
}

}  // namespace tevo
