// The change journal after years of saves: a million records read at start-up into the index
// of last changes (the quick dialog's and the web mode's start), with the memory it takes; the
// /changes answer that reads the whole journal; and one save's append with its sync.
//
// The journal is made once under the system's temporary folder and kept for later runs.
#include "app/journal.h"
#include "plantlib/plant/change_journal.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using plantlib::Record;

namespace {

constexpr int RECORDS = 1'000'000;

fs::path journal() {
    const fs::path fn = fs::temp_directory_path() / "tevo-journal-bench-1m.jsons";
    if (fs::exists(fn)) return fn;
    const fs::path part = fn.string() + "_";
    {
        std::ofstream f(part, std::ios::binary | std::ios::trunc);
        // 40 nodes of 25 parameters, a change every 90 seconds for about three years, from the
        // quick dialog, the editor and four browsers.
        static const char* const MODES[] = {"quick", "editor", "web"};
        for (int i = 0; i < RECORDS; ++i) {
            const int node = i % 40, parameter = (i / 40) % 25;
            const char* mode = MODES[i % 3];
            const std::string station =
                i % 3 == 2 ? "192.168.1." + std::to_string(20 + i % 4) + ":" + std::to_string(50000 + i % 9000)
                           : std::string("plant-pc");
            const std::string k = (node < 10 ? "AggregateSilo" : node < 20 ? "WaterSilo" : "Mixer") +
                                  std::to_string(node % 10 + 1);
            f << plantlib::jsons_line(plantlib::change_record(1700000000.0 + i * 90.25, mode, station, k,
                                                              "Parameter_" + std::to_string(parameter),
                                                              (i % 1000) * 0.1, (i % 1000 + 1) * 0.1))
              << "\n";
        }
    }
    fs::rename(part, fn);
    return fn;
}

long kib_of(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return 0;
}

// What tevo --quick and --morva do at start: one pass over the journal into the index.
void BM_JournalIndexAtStart(benchmark::State& state) {
    const fs::path fn = journal();
    long growth = 0;
    for (auto _ : state) {
        const long before = kib_of("VmRSS");
        tevo::open_journal(fn, "web", true);
        growth = kib_of("VmRSS") - before;
        benchmark::DoNotOptimize(tevo::last_change("Mixer1", "Parameter_3"));
        tevo::close_journal();
    }
    state.counters["records"] = RECORDS;
    state.counters["rss_growth_KiB"] = static_cast<double>(growth);
    state.counters["peak_rss_KiB"] = static_cast<double>(kib_of("VmHWM"));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * RECORDS);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(fn)));
}
BENCHMARK(BM_JournalIndexAtStart)->Unit(benchmark::kMillisecond)->Iterations(3);

// /changes and /changes?node=K: the newest hundred records, of all and of one node, read
// backwards from the journal's end; and the same by a forward pass over the whole journal.
void BM_JournalNewest(benchmark::State& state) {
    const fs::path fn = journal();
    plantlib::ChangeFilter filter;
    if (state.range(0)) filter.node = "AggregateSilo3";
    for (auto _ : state) benchmark::DoNotOptimize(plantlib::newest_changes_in(fn, filter, 100));
}
BENCHMARK(BM_JournalNewest)->ArgName("one_node")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// /changes on a journal whose end a fault filled with 64 MiB of bytes without a line end (a
// disk that came back with zeros, a file copied over it), a hundred records before them.
void BM_JournalNewestBehindALongDamagedLine(benchmark::State& state) {
    const fs::path fn = fs::temp_directory_path() / "tevo-journal-bench-long-line.jsons";
    {
        std::ofstream f(fn, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 100; ++i)
            f << plantlib::jsons_line(plantlib::change_record(1700000000.0 + i, "quick", "plant-pc", "AggregateSilo1",
                                                              "Humidity_Theoretical", 4.5, 5.0))
              << "\n";
        f << std::string(std::size_t(64) << 20, '\0');
    }
    for (auto _ : state) benchmark::DoNotOptimize(plantlib::newest_changes_in(fn, {}, 100));
    fs::remove(fn);
}
BENCHMARK(BM_JournalNewestBehindALongDamagedLine)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JournalNewestForward(benchmark::State& state) {
    const fs::path fn = journal();
    plantlib::ChangeFilter filter;
    filter.node = "AggregateSilo3";
    for (auto _ : state)
        benchmark::DoNotOptimize(plantlib::newest_changes(plantlib::read_change_journal(fn), filter, 100));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * RECORDS);
}
BENCHMARK(BM_JournalNewestForward)->Unit(benchmark::kMillisecond)->Iterations(3);

// One save of three changed values: written, flushed and synced.
void BM_JournalAppendOneSave(benchmark::State& state) {
    const fs::path fn = fs::temp_directory_path() / "tevo-journal-bench-append.jsons";
    fs::remove(fn);
    std::vector<Record> save;
    for (int i = 0; i < 3; ++i)
        save.push_back(plantlib::change_record(plantlib::journal_now(), "quick", "plant-pc", "AggregateSilo1",
                                               "Humidity_Theoretical", 4.5, 5.0));
    for (auto _ : state) plantlib::append_changes(fn, save);
    fs::remove(fn);
}
BENCHMARK(BM_JournalAppendOneSave)->Unit(benchmark::kMicrosecond);

}  // namespace
