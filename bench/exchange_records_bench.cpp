// Splitting the material entries off an exchange record: linear in the number of keys, and in
// the length of a key however many "_" a damaged file puts into it.
#include "plantlib/records/exchange_records.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A batch request of n materials, each with the six evidence fields.
void BM_DeprefixMaterials(benchmark::State& state) {
    plantlib::Record d = plantlib::Record::object();
    const auto& prefixes = plantlib::generate_material_prefixes();
    for (std::int64_t i = 0; i < state.range(0); ++i)
        for (const char* field : {"ID", "Bin", "Silo_Major", "Silo_Minor", "Weight", "Humidity"})
            d[prefixes[static_cast<std::size_t>(i) % prefixes.size()] + "_" + field + std::to_string(i)] = "1";
    for (auto _ : state) benchmark::DoNotOptimize(plantlib::deprefix_dict(d).size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(d.size()));
}
BENCHMARK(BM_DeprefixMaterials)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// One key of n characters, every second one a "_", as a damaged line may hold.
void BM_DeprefixLongKey(benchmark::State& state) {
    std::string key;
    for (std::int64_t i = 0; i < state.range(0) / 2; ++i) key += "A_";
    plantlib::Record d = {{key, "1"}};
    for (auto _ : state) benchmark::DoNotOptimize(plantlib::deprefix_dict(d).size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(key.size()));
}
BENCHMARK(BM_DeprefixLongKey)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
