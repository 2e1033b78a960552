// Converting a kelda plant into a structure: a full plant (every material with ten bins of two
// silos, every silo and bin with its legacy parameters), and plants with ever more bins, whose
// time must grow with the number of nodes, not with its square.
#include "plantlib/plant/legacy_structure.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Plant {
    fs::path dir;
    std::string base, parameters, settings;
};

void write(const fs::path& fn, const std::string& text) { std::ofstream(fn, std::ios::binary) << text; }

// bins per material, two silos each (wired into bins 1 to 10), every bin with its own scale.
Plant make_plant(int bins) {
    Plant p;
    p.dir = fs::temp_directory_path() / ("tevo-bench-legacy-" + std::to_string(::getpid()) + "-" + std::to_string(bins));
    fs::create_directories(p.dir);
    std::string base = "[General]\nApplication=bench\n[Structure]\nMixers=1\nLifts=1\nConveyers=1\nReservoirs=0\n";
    std::string out = "[BinaryOutput_Signals]\n", in = "[BinaryInput_Signals]\n", analog = "[AnalogInput_Signals]\n";
    std::string params, settings = "[AnalogInput_Offsets]\n", coefficients = "[AnalogInput_Coefficients]\n";
    int channel = 0;
    for (const auto& [material, abbr] : {std::pair{"Aggregate", "AGG"}, {"Admixture", "ADM"}, {"Cement", "CEM"}, {"Water", "WTR"}}) {
        const std::string m = material;
        base += "[" + m + "]\nBins=" + std::to_string(bins) + "\nScales=" + std::to_string(bins) + "\nSilos=20\nMoistureProbes=0\n";
        for (int b = 1; b <= bins; ++b) {
            const std::string bin = std::to_string(b);
            base += "[" + m + "_Bin" + bin + "]\nSilos=2\nCorrespondingScale=" + bin + "\nFastSilo=\n";
            out += "O_Bin" + bin + abbr + "open=" + std::to_string(channel++ % 900) + "\n";
            in += "I_Bin" + bin + abbr + "closed=" + std::to_string(channel++ % 900) + "\n";
            analog += m + "_Scale" + bin + "=" + std::to_string(b % 100) + "\n";
            params += "[" + m + "_Bin" + bin + "]\nCapacity=2500\nFilling_Delay=1.0\nClose_Delay=0.5\n";
            params += "[" + m + "_Scale" + bin + "]\nRange=3000\nTolerance=2.0\n";
        }
        for (int s = 1; s <= 20; ++s) {
            const int b = (s - 1) / 2 + 1;
            out += "O_" + std::string(abbr) + std::to_string(s) + "intoBin" + std::to_string(b) + "=" + std::to_string(channel++ % 900) + "\n";
            params += "[" + m + "_Bin" + std::to_string(b) + "_Silo" + std::to_string(s) + "]\nHumidity_Theoretical=4.5\nBatch_Fine=150\n";
        }
    }
    for (int n = 0; n < 100; ++n) {
        settings += "Offset" + std::to_string(n) + "=400\n";
        coefficients += "Coefficient" + std::to_string(n) + "=0.75\n";
    }
    p.base = (p.dir / "base.ini").string();
    p.parameters = (p.dir / "parameters.ini").string();
    p.settings = (p.dir / "settings.ini").string();
    write(p.base, base + in + out + analog);
    write(p.parameters, params);
    write(p.settings, settings + coefficients);
    return p;
}

void BM_ConvertPlant(benchmark::State& state) {
    Plant p = make_plant(static_cast<int>(state.range(0)));
    std::size_t nodes = 0;
    for (auto _ : state) {
        plantlib::Record stru = plantlib::structure_from_base_ini_pre(p.base, p.parameters, p.settings);
        nodes = stru.size();
        benchmark::DoNotOptimize(stru);
    }
    state.counters["nodes"] = static_cast<double>(nodes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nodes));
    fs::remove_all(p.dir);
}
BENCHMARK(BM_ConvertPlant)->Arg(10)->Arg(40)->Arg(160)->Arg(640)->Unit(benchmark::kMillisecond);

}  // namespace
