// Reading a plant-sized INI file, and a far larger one, to keep the reader linear in the size.
#include "plantlib/text/ini.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// sections x 20 keys, some values with Czech letters and continuation lines, CR LF ends.
std::filesystem::path generated_ini(int sections) {
    std::filesystem::path fn =
        std::filesystem::temp_directory_path() / ("tevo-ini-bench-" + std::to_string(sections) + ".ini");
    std::ofstream f(fn, std::ios::binary | std::ios::trunc);
    f << "; generated\r\n[DEFAULT]\r\nUnit=kg\r\n";
    for (int s = 1; s <= sections; ++s) {
        f << "\r\n[AggregateSilo" << s << "]\r\n";
        for (int k = 1; k <= 20; ++k) {
            f << "Parameter_" << k << " = " << (s * 31 + k) % 1000 << "." << k << "\r\n";
            if (k % 10 == 0) f << "Note" << k << "=\x8e" "ula \xe8" "ist\xe1\r\n    druh\xfd \xf8\xe1" "dek\r\n";
        }
    }
    return fn;
}

void BM_ReadIni(benchmark::State& state) {
    std::filesystem::path fn = generated_ini(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        plantlib::NorvConfigParser ini(fn);
        benchmark::DoNotOptimize(ini.sections().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(fn)));
    std::filesystem::remove(fn);
}
BENCHMARK(BM_ReadIni)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Lines that end in a lone CR, as an old editor leaves them: still one pass over the text.
void BM_ReadIniLoneCr(benchmark::State& state) {
    std::string text = "[Silo]\r";
    for (int k = 0; k < state.range(0); ++k) text += "Parameter_" + std::to_string(k) + "=" + std::to_string(k) + "\r";
    for (auto _ : state) {
        plantlib::NorvConfigParser ini = plantlib::NorvConfigParser::from_bytes(text);
        benchmark::DoNotOptimize(ini.sections().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadIniLoneCr)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WriteIni(benchmark::State& state) {
    std::filesystem::path fn = generated_ini(static_cast<int>(state.range(0)));
    plantlib::NorvConfigParser ini(fn);
    std::filesystem::remove(fn);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = ini.to_bytes();
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteIni)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
