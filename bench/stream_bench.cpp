// Record streams against the decompressor: a recording of a million signal records as JSON
// lines (plain and xz) and as MessagePack (xz), read by our readers and by `xz -dc`; and the
// whole pipeline (read, merge, filter, save) with its memory.
//
// The recordings are made once into a folder under the system's temporary folder and kept
// there for later runs (delete it to make them afresh). Throughputs are counted in bytes of
// text (or MessagePack) delivered, so the xz rows compare directly with `xz -dc`.
#include "plantlib/records/record_streams.h"
#include "plantlib/text/json_text.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <msgpack.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using plantlib::Record;

namespace {

constexpr int RECORDS = 1'000'000;

fs::path folder() { return fs::temp_directory_path() / "tevo-stream-bench-1"; }

// A day of signals: time stamps 10 ms apart, a few signal names, values and flags.
Record signal_record(int i) {
    static const char* const SIGNALS[] = {"VARUV_AI_12", "VARUV_AI_07", "VARUV_DI_101", "VARUV_DO_033", "!VARUV_DI_002"};
    Record r = Record::object();
    r["t"] = 1735000000.0 + i * 0.01;
    r["sig"] = SIGNALS[i % 5];
    r["v"] = i % 3 == 0 ? Record(i % 1000) : Record((i % 10007) * 0.125);
    r["ok"] = i % 17 != 0;
    r["k"] = "AggregateSilo" + std::to_string(i % 8 + 1);
    return r;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// signals.jsons(.xz) with every record, and two halves (even and odd records) as
// even.jsons.xz and odd.msgpack.xz for the merge.
void make_recordings() {
    const fs::path dir = folder();
    if (fs::exists(dir / "done")) return;
    fs::create_directories(dir);
    {
        std::ofstream all(dir / "signals.jsons", std::ios::binary), even(dir / "even.jsons", std::ios::binary),
            odd(dir / "odd.msgpack", std::ios::binary);
        for (int i = 0; i < RECORDS; ++i) {
            const Record r = signal_record(i);
            const std::string line = plantlib::jsons_line(r) + "\n";
            all << line;
            if (i % 2 == 0) {
                even << line;
            } else {
                const std::vector<std::uint8_t> packed = Record::to_msgpack(r);
                odd.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
            }
        }
    }
    // One thread, one block: the file a recorder writes, which xz decompresses on one core too.
    for (const char* name : {"signals.jsons", "even.jsons", "odd.msgpack"})
        run(fmt::format("xz -T1 -6 -k -f '{}'", (dir / name).string()));
    std::ofstream(dir / "done") << "ok\n";
}

std::string path(const char* name) {
    make_recordings();
    return (folder() / name).string();
}

// Peak resident memory of the process since the last reset_peak(), from /proc/self/status.
long kib_of(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_XzDc(benchmark::State& state) {
    const std::string xz = path("signals.jsons.xz");
    const auto text = static_cast<int64_t>(fs::file_size(path("signals.jsons")));
    for (auto _ : state) run(fmt::format("xz -dc '{}' > /dev/null", xz));
    state.SetBytesProcessed(state.iterations() * text);
}

using Reader = plantlib::RecordStream (*)(std::filesystem::path);

void BM_Read(benchmark::State& state, Reader reader, const char* name, const char* text_name) {
    const std::string fn = path(name);
    const auto text = static_cast<int64_t>(fs::file_size(path(text_name)));
    std::size_t n = 0;
    for (auto _ : state) {
        n = 0;
        for (Record& r : reader(fn)) {
            benchmark::DoNotOptimize(r);
            ++n;
        }
    }
    state.SetBytesProcessed(state.iterations() * text);
    state.counters["records"] = static_cast<double>(n);
}

// The peer of the MessagePack reader: msgpack-cxx's streaming unpacker handing out each record as
// its own object tree, without our conversion into records.
void BM_MsgpackCxx(benchmark::State& state) {
    const std::string fn = path("odd.msgpack");
    const auto bytes = static_cast<int64_t>(fs::file_size(fn));
    std::size_t n = 0;
    for (auto _ : state) {
        n = 0;
        std::ifstream in(fn, std::ios::binary);
        msgpack::unpacker unpacker;
        msgpack::object_handle handle;
        while (in) {
            unpacker.reserve_buffer(1 << 16);
            in.read(unpacker.buffer(), 1 << 16);
            unpacker.buffer_consumed(static_cast<std::size_t>(in.gcount()));
            while (unpacker.next(handle)) {
                benchmark::DoNotOptimize(handle.get());
                ++n;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["records"] = static_cast<double>(n);
}

// One line of 128 MiB without a line end (a recorder that never ended its line, or a file that
// is no recording) as the xz reader gets it, a read-ahead chunk at a time: its cost must grow
// with the line, not with the line times the number of reads it comes in.
void BM_LongLine(benchmark::State& state) {
    const fs::path text = folder() / "long.jsons", xz = folder() / "long.jsons.xz";
    if (!fs::exists(xz)) {
        fs::create_directories(folder());
        std::ofstream(text, std::ios::binary) << "{\"t\": 1, \"a\": \"" << std::string(128 << 20, 'x') << "\"}";
        run(fmt::format("xz -T1 -1 -k -f '{}'", text.string()));
    }
    for (auto _ : state)
        for (Record& r : plantlib::read_jsons_xz(xz)) benchmark::DoNotOptimize(r);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(text)));
}

// nlohmann's parser over the same lines, as the reader would be with it: the figure that
// decided for simdjson.
void BM_NlohmannLines(benchmark::State& state) {
    const std::string fn = path("signals.jsons");
    const auto text = static_cast<int64_t>(fs::file_size(fn));
    for (auto _ : state) {
        std::ifstream in(fn, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) benchmark::DoNotOptimize(plantlib::parse_json(line));
    }
    state.SetBytesProcessed(state.iterations() * text);
}

void BM_WriteJsonsLines(benchmark::State& state) {
    std::vector<Record> records;
    for (int i = 0; i < 100'000; ++i) records.push_back(signal_record(i));
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const Record& r : records) bytes += plantlib::jsons_line(r).size() + 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// A million records: half from xz JSON lines, half from xz MessagePack, merged, cut to the
// middle 90 % of the day and saved. Memory is sampled at the start, at a tenth and at the end
// of the run: the decoders' dictionaries and buffers come at the start, and a stream that held
// records would grow between the last two.
void BM_Pipeline(benchmark::State& state) {
    const std::string even = path("even.jsons.xz"), odd = path("odd.msgpack.xz");
    const fs::path out = folder() / "merged.jsons";
    const double since = 1735000000.0 + RECORDS * 0.01 * 0.05, till = 1735000000.0 + RECORDS * 0.01 * 0.95;
    long rss_start = 0, rss_tenth = 0, rss_end = 0, peak = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        reset_peak();
        rss_start = kib_of("VmRSS");
        n = 0;
        plantlib::RecordStream merged = plantlib::merge_iterables_by_t(
            plantlib::streams_of(plantlib::read_jsons_xz(even), plantlib::read_msgpacks_xz(odd)));
        for (Record& r : plantlib::save_to_jsons(out, plantlib::filter_since_till(std::move(merged), since, till))) {
            benchmark::DoNotOptimize(r);
            if (++n == RECORDS / 10) rss_tenth = kib_of("VmRSS");
        }
        rss_end = kib_of("VmRSS");
        peak = kib_of("VmHWM");
    }
    state.counters["records"] = static_cast<double>(n);
    state.counters["rss_start_KiB"] = static_cast<double>(rss_start);
    state.counters["rss_at_10pct_KiB"] = static_cast<double>(rss_tenth);
    state.counters["rss_at_end_KiB"] = static_cast<double>(rss_end);
    state.counters["peak_rss_KiB"] = static_cast<double>(peak);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * RECORDS));
}

}  // namespace

BENCHMARK(BM_XzDc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Read, jsons_xz, plantlib::read_jsons_xz, "signals.jsons.xz", "signals.jsons")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Read, jsons, plantlib::read_jsons, "signals.jsons", "signals.jsons")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Read, msgpack_xz, plantlib::read_msgpacks_xz, "odd.msgpack.xz", "odd.msgpack")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Read, msgpack, plantlib::read_msgpacks, "odd.msgpack", "odd.msgpack")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MsgpackCxx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LongLine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NlohmannLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteJsonsLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMillisecond)->Iterations(2);
