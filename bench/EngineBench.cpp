// The processor's cost through processAudioBlock at 44100 Hz in 512-sample blocks, denormals
// flushed as the wrapper does: per voice and sample with 1, 16 and 64 held voices (after the
// partials' first 200 ms, and during them), and a block with no voices as a share of one core.
#include <benchmark/benchmark.h>

#include "engine/VorlaneOrgan.h"

namespace
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;

    struct BenchOrgan
    {
        VorlaneOrgan organ;
        SampleBuffer input { 2, blockSize };
        SampleBuffer output { 2, blockSize };
        MidiEventBuffer midi;

        BenchOrgan()
        {
            organ.sampleRate = rate;
            organ.blockSize = blockSize;
            organ.prepareToProcess (rate, blockSize);
            input.clear();
        }

        void hold (int numVoices)
        {
            for (int i = 0; i < numVoices; ++i)
                midi.addEvent (juce::MidiMessage::noteOn (1, 30 + i, (juce::uint8) 100), 0);   // distinct notes
        }

        void block() { organ.processAudioBlock (input, output, false, midi); }
    };

    void setCounters (benchmark::State& state, int numVoices)
    {
        if (numVoices > 0)
            state.counters["per_voice_sample"] = benchmark::Counter (static_cast<double> (numVoices * blockSize),
                                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        // CPU seconds per second of audio: the share of one core.
        state.counters["core_share"] = benchmark::Counter (blockSize / rate,
                                                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    void heldVoices (benchmark::State& state)
    {
        const juce::ScopedNoDenormals noDenormals;
        const int numVoices = static_cast<int> (state.range (0));
        BenchOrgan b;
        b.hold (numVoices);
        for (int i = 0; i < 40; ++i)   // past the attack envelope's 200 ms: the body alone
            b.block();

        for (auto _ : state)
        {
            b.block();
            benchmark::DoNotOptimize (b.output.getReadPointer (0));
        }
        if (b.organ.voices.size() != numVoices)
            state.SkipWithError ("voices were lost");
        setCounters (state, numVoices);
    }

    void attackingVoices (benchmark::State& state)
    {
        // The first 200 ms of each note, partials and thump included: the notes restart every
        // 16 blocks (the start and removal of voices are timed with them).
        const juce::ScopedNoDenormals noDenormals;
        const int numVoices = static_cast<int> (state.range (0));
        BenchOrgan b;
        int blockIndex = 0;

        for (auto _ : state)
        {
            if (blockIndex++ % 16 == 0)
            {
                b.midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
                b.hold (numVoices);
            }
            b.block();
            benchmark::DoNotOptimize (b.output.getReadPointer (0));
        }
        setCounters (state, numVoices);
    }

    void idleBlock (benchmark::State& state)
    {
        const juce::ScopedNoDenormals noDenormals;
        BenchOrgan b;
        for (auto _ : state)
        {
            b.block();
            benchmark::DoNotOptimize (b.output.getReadPointer (0));
        }
        setCounters (state, 0);
    }
}

BENCHMARK (heldVoices)->Arg (1)->Arg (16)->Arg (64);
BENCHMARK (attackingVoices)->Arg (1)->Arg (16)->Arg (64);
BENCHMARK (idleBlock);
