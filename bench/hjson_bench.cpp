// Reading and writing a large plant document: Hjson both ways, and the JSON forms beside them.
#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"

#include <benchmark/benchmark.h>

#include <string>

using plantlib::Record;

namespace {

// A structure-like map: nodes with signals, parameters, texts that need quotes and several lines.
Record big_document(int nodes) {
    Record doc = Record::object();
    for (int n = 0; n < nodes; ++n) {
        Record node = Record::object();
        node["_type"] = n % 3 == 0 ? "Silo" : "FlowSilo";
        node["sink"] = "AggregateBin" + std::to_string(n % 7 + 1);
        node["sig_open"] = "VARUV_DO_" + std::to_string(100 + n % 900);
        node["sigs_level"] = Record::array({"VARUV_DI_001", "VARUV_DI_002", "!VARUV_DI_003"});
        for (int p = 0; p < 12; ++p) node["param_" + std::to_string(p)] = p % 2 ? Record(p * 0.25 + n) : Record(p * n);
        node["note"] = "Silo " + std::to_string(n) + ": 3 apples, # not a comment";
        node["quoted"] = " needs quotes ";
        node["lines"] = "first line\nsecond line\n  indented";
        doc["AggregateSilo" + std::to_string(n)] = std::move(node);
    }
    return doc;
}

const Record& document() {
    static const Record doc = big_document(5000);
    return doc;
}

void BM_HjsonParse(benchmark::State& state) {
    const std::string text = plantlib::hjson_text(document());
    for (auto _ : state) benchmark::DoNotOptimize(plantlib::parse_hjson(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_HjsonWrite(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = plantlib::hjson_text(document());
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_JsonParse(benchmark::State& state) {
    const std::string text = plantlib::json_text(document(), plantlib::JsonForm::plain);
    for (auto _ : state) benchmark::DoNotOptimize(plantlib::parse_json(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_JsonWrite(benchmark::State& state) {
    const auto form = static_cast<plantlib::JsonForm>(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = plantlib::json_text(document(), form);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(BM_HjsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HjsonWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWrite)
    ->Arg(static_cast<int>(plantlib::JsonForm::route))
    ->Arg(static_cast<int>(plantlib::JsonForm::stream))
    ->Arg(static_cast<int>(plantlib::JsonForm::plain))
    ->Unit(benchmark::kMillisecond);
