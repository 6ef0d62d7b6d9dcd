// The floor under the per-voice cost: the voice lanes' kernel alone, four held voices per AVX
// vector (two per SSE2 vector on a CPU without AVX), on a group gathered from a real processor
// exactly as a block gathers it. It is the least arithmetic every output bit needs in the best
// form this code knows: per sample and voice the two envelope levels and the tone low-pass's
// retune (a vector sincos, alpha's division, the coefficients), two table reads with their
// interpolation, the body's products and division, one biquad step with its division, and the
// voice-ordered sum into the mix; where the gate may open also the attack level, and with it
// open the partials' table reads (partial 2's only where a running sum is zero) and their
// rounded sums, two partial filters, the noise draw and the thump's band-pass. Not counted: the
// per-block set-up and gathering, the output chain.
//
// Two states: gate closed (the notes held past their 200 ms attack gate, where a held voice
// spends its life) and gate open (the second block after the note-ons). held-32 restrikes every
// second, so its voice-samples are about 0.198 gate-open and 0.843 gate-closed (the released
// voices ring on next to the new ones): its floor is 0.198 x open + 0.843 x closed.
//
// Time per voice and sample: the "per_voice_sample" counters. Instructions: the *Counted
// variants under  valgrind --tool=callgrind --collect-atstart=no --benchmark_filter=Counted;
// each counts exactly countedIterations kernel runs of 512 samples x 4 voices
// ("Collected" / 4096000).
#include <benchmark/benchmark.h>

#include "engine/VorlaneOrgan.h"

#include <valgrind/callgrind.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr int countedIterations = 2000;
constexpr int lanes = VoiceLaneGroup::maxLanes;

/** A processor holding four notes, and their lane group gathered for one block. */
struct LaneFloor
{
    std::unique_ptr<VorlaneOrgan> organ = std::make_unique<VorlaneOrgan>();
    VoiceLaneGroup snapshot;
    VoiceLaneGroup* group = nullptr;
    std::vector<float> work = std::vector<float> (blockSize, 0.0f);

    explicit LaneFloor (bool gateOpen)
    {
        organ->sampleRate = 44100.0;
        organ->blockSize = blockSize;
        organ->prepareToProcess (44100.0, blockSize);
        SampleBuffer in (2, blockSize), out (2, blockSize);
        MidiEventBuffer midi;
        for (const int note : { 60, 64, 67, 72 })
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        // Gate open: the second block. Closed: 0.3 s in, past the attack envelope's decay.
        for (int b = 0, blocks = gateOpen ? 1 : 26; b < blocks; ++b)
            organ->processAudioBlock (in, out, false, midi);
        group = organ->gatherLaneGroup (0, blockSize);
        if (group != nullptr)
        {
            group->work = work.data();
            std::memcpy (&snapshot, group, sizeof (snapshot));
        }
    }

    void run (VoiceRenderPath path) noexcept
    {
        if (path == VoiceRenderPath::avx)
            renderVoiceLanesAvx (*group);
        else
            renderVoiceLanesSse2 (*group);
    }

    void restore() noexcept { std::memcpy (group, &snapshot, sizeof (snapshot)); }
};

template <bool counted>
void runFloor (benchmark::State& state, bool gateOpen)
{
    LaneFloor floor (gateOpen);
    if (floor.group == nullptr)
    {
        state.SkipWithError ("the four voices could not be gathered into lanes");
        return;
    }
    const VoiceRenderPath path = currentVoiceRenderPath();
    for (auto _ : state)
    {
        state.PauseTiming();
        floor.restore();   // the same block every time, outside the count
        state.ResumeTiming();
        if (counted)
            CALLGRIND_TOGGLE_COLLECT;
        floor.run (path);
        if (counted)
            CALLGRIND_TOGGLE_COLLECT;
        benchmark::DoNotOptimize (floor.work.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel (path == VoiceRenderPath::avx ? "AVX, 4 lanes" : "SSE2, 2 lanes");
    state.counters["per_voice_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize * lanes,
                                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VoiceFloorGateClosed (benchmark::State& state) { runFloor<false> (state, false); }
void BM_VoiceFloorGateClosedCounted (benchmark::State& state) { runFloor<true> (state, false); }
void BM_VoiceFloorGateOpen (benchmark::State& state) { runFloor<false> (state, true); }
void BM_VoiceFloorGateOpenCounted (benchmark::State& state) { runFloor<true> (state, true); }
} // namespace

BENCHMARK (BM_VoiceFloorGateClosed);
BENCHMARK (BM_VoiceFloorGateClosedCounted)->Iterations (countedIterations);
BENCHMARK (BM_VoiceFloorGateOpen);
BENCHMARK (BM_VoiceFloorGateOpenCounted)->Iterations (countedIterations);
