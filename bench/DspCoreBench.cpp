// Cost of the per-sample building blocks a voice calls: one call per benchmark iteration, so the
// reported time is ns per call.
#include <benchmark/benchmark.h>

#include "engine/dsp/BiQuadFilters.h"
#include "engine/dsp/Envelope.h"
#include "engine/dsp/OscillatorShapes.h"
#include "engine/dsp/ShapeOscillator.h"

namespace
{

// A voice's main envelope walked through attack, both decay segments, sustain and release.
void BM_EnvelopeGetLevelAt (benchmark::State& state)
{
    DSPModule_ADSR envelope;
    envelope.decaySplit = 0.25f;
    envelope.setEnvelope (314, 253488, 0.0f, 4410);
    envelope.startRelease (200000);
    int t = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (envelope.getLevelAt (t));
        t = (t + 1) % 210000;
    }
}
BENCHMARK (BM_EnvelopeGetLevelAt);

void BM_ShapeOscillatorGetNextSample (benchmark::State& state)
{
    OscillatorShape_OddHarmonics shape;
    shape.setSampleRate (44100);
    ShapeOscillator oscillator;
    oscillator.setSampleRate (44100);
    oscillator.shape = &shape;
    oscillator.setFrequency (440.0);
    for (auto _ : state)
        benchmark::DoNotOptimize (oscillator.getNextSample());
}
BENCHMARK (BM_ShapeOscillatorGetNextSample);

void BM_BiQuadProcessSample (benchmark::State& state)
{
    DSPModule_LowPassFilter filter;
    filter.setFrequency (0.05f);
    filter.setQ (0.707f);
    float input = 0.25f;
    for (auto _ : state)
    {
        input = -input;
        benchmark::DoNotOptimize (filter.processSample (input));
    }
}
BENCHMARK (BM_BiQuadProcessSample);

// The voice's tone filter: a glide retunes it (cos, sin) before every sample.
void BM_BiQuadRetuneAndProcessSample (benchmark::State& state)
{
    DSPModule_LowPassFilter filter;
    filter.setQ (0.707f);
    float relative = 0.01f;
    float input = 0.25f;
    for (auto _ : state)
    {
        relative = relative < 0.2f ? relative * 1.0001f : 0.01f;
        input = -input;
        filter.setFrequencyUnclamped (relative);
        benchmark::DoNotOptimize (filter.processSample (input));
    }
}
BENCHMARK (BM_BiQuadRetuneAndProcessSample);

} // namespace
