// Cost of the output chain's drive stage and compressor, in ns per sample. The input is a mixed-
// voice level signal that crosses the compressor's threshold in every cycle, so its state changes
// as in use; both modules carry the output chain's settings at 44.1 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/dsp/Dynamics.h"

namespace
{

constexpr int blockSize = 512;

std::vector<float> testSignal()
{
    std::vector<float> x (blockSize);
    for (int i = 0; i < blockSize; ++i)
        x[static_cast<size_t> (i)] = static_cast<float> (1.2 * std::sin (0.0627 * i) + 0.1 * std::sin (0.71 * i));
    return x;
}

void reportPerSample (benchmark::State& state)
{
    state.SetItemsProcessed (state.iterations() * blockSize);
    // Seconds per sample, printed with an SI prefix (n = ns).
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Overdrive_processSample (benchmark::State& state)
{
    const auto input = testSignal();
    DSPModule_Overdrive overdrive;
    overdrive.drive = 1.0f;
    overdrive.outputGain = 3.0f;
    overdrive.bandFrequency = static_cast<float> (1500.0 * (1.0 / 44100.0));
    overdrive.lowPassFrequency = static_cast<float> (8000.0 * (1.0 / 44100.0));

    for (auto _ : state)
        for (float x : input)
            benchmark::DoNotOptimize (overdrive.processSample (x));
    reportPerSample (state);
}
BENCHMARK (Overdrive_processSample);

void Compressor_processSample (benchmark::State& state)
{
    const auto input = testSignal();
    DSPModule_Compressor compressor;
    compressor.setAttack (220);
    compressor.setRelease (2205);
    compressor.setRatio (4.0f);
    compressor.setThreshold (0.95f);

    for (auto _ : state)
        for (float x : input)
            benchmark::DoNotOptimize (compressor.processSample (x));
    reportPerSample (state);
}
BENCHMARK (Compressor_processSample);

} // namespace
