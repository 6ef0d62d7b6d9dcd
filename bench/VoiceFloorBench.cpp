// The floor under the per-voice cost: only the arithmetic one held voice's output depends on per
// sample once its attack gate has closed (about 200 ms after the note-on), written straight, with
// no virtual calls and nothing evaluated twice:
//   - the main and harmonic envelopes' decay levels, and the attack envelope's gate test;
//   - two wavetable reads with linear interpolation (sine and odd-harmonics oscillators);
//   - the body's products and its division by n / 32;
//   - the tone low-pass retuned to the main envelope: cos and sin of omega, alpha's division,
//     the six coefficients, and one direct-form-I step with its division by a0;
//   - the sum into the work buffer with the output gain.
// Before timing, the floor's samples are checked bit for bit against the same chain built from
// the engine's own classes, so the floor is the same arithmetic, not an approximation of it.
//
// A second floor covers the voice while its attack gate is open (its first 200 ms): the attack
// envelope's decay level, four more wavetable reads and their rounded sums, the partials' low-pass
// and high-pass steps (tuned once per block, so no retune), the thump's noise draw and band-pass
// step, on top of the gate-closed arithmetic. held-32 restrikes every second, so its voices spend
// about 0.2 of their time gate-open: its floor is 0.8 x closed + 0.2 x open.
//
// Time per sample: the "per_sample" counters (seconds, with an SI prefix). Instructions per sample: the *Counted variants,
// under  valgrind --tool=callgrind --collect-atstart=no  with --benchmark_filter=Counted; each
// counts exactly countedIterations blocks of 512 samples ("Collected" / 1024000).
#include <benchmark/benchmark.h>

#include "engine/dsp/BiQuadFilters.h"
#include "engine/dsp/Envelope.h"
#include "engine/dsp/OscillatorShapes.h"
#include "engine/dsp/RandomSource.h"
#include "engine/dsp/ShapeOscillator.h"

#include <valgrind/callgrind.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr int countedIterations = 2000;
constexpr std::int32_t rate = 44100;
constexpr double twoPiFromFloat = 6.2831854820251465;   // 2 pi rounded to float, widened
constexpr int gateClosedFrom = 8820;                     // the attack envelope's 200 ms decay has ended
constexpr float gateLevel = 0.0001f;

// A typical held voice: note 60 at velocity 100 (set-up values as the voice derives them per block).
constexpr int note = 60;
constexpr int velocity = 100;

struct VoiceSetup
{
    double frequency, relativeCutoff, bodyGain, bodyDivisor, outGain;

    VoiceSetup()
    {
        const float oneOver127 = 1.0f / 127.0f;
        const auto v = static_cast<double> (static_cast<float> (velocity * static_cast<double> (oneOver127)));
        const auto f = static_cast<float> (440.0 * std::pow (2.0, (note - 69) / 12.0));
        const auto velAmount = static_cast<float> (v * static_cast<double> (0.7f) + static_cast<double> (0.3f));
        const auto cutoff = static_cast<float> ((v + static_cast<double> (0.01f)) * 1000.0);
        const auto keyFactor = static_cast<float> (1.0 - note * static_cast<double> (oneOver127));
        frequency = static_cast<double> (f);
        relativeCutoff = static_cast<double> (cutoff) / static_cast<double> (static_cast<float> (rate));
        bodyGain = static_cast<double> (static_cast<float> (static_cast<double> (keyFactor) * static_cast<double> (keyFactor)
                                                            * static_cast<double> (velAmount) * 4.0));
        bodyDivisor = static_cast<double> (note) * 0.03125;
        outGain = static_cast<double> (static_cast<float> (static_cast<double> (velAmount) * static_cast<double> (1.0f / 3.0f)));
    }
};

/** The envelope settings of the voice (attack, decay, sustain in samples and level). */
struct EnvelopeSetup { int attack, decay; float sustain; };
constexpr EnvelopeSetup mainSetup { 314, 253488, 0.0f };
constexpr EnvelopeSetup harmonicSetup { 1058, 126744, 0.0f };
constexpr EnvelopeSetup attackSetup { 0, gateClosedFrom, 0.0f };
constexpr float decaySplit = 0.25f;

/** The two shapes' tables for 44100 Hz, built once by the engine's own shapes. */
struct Tables
{
    OscillatorShape_Sine sine;
    OscillatorShape_OddHarmonics oddHarmonics;
    Tables() { sine.setSampleRate (rate); oddHarmonics.setSampleRate (rate); }
};
Tables& tables() { static Tables t; return t; }

//==============================================================================
/** The held envelope's level: attack, two decay segments, sustain (no release: the key is down). */
struct FloorEnvelope
{
    int attack, decay;
    double peak, sustain, drop, half2, kneeBase, secondSlope;
    std::int64_t decayEnd, knee;

    explicit FloorEnvelope (const EnvelopeSetup& s)
        : attack (s.attack), decay (s.decay), peak (1.0), sustain (static_cast<double> (s.sustain))
    {
        drop = peak - sustain;
        const auto half = static_cast<float> (static_cast<double> (decay) * static_cast<double> (decaySplit));
        half2 = 2.0 * static_cast<double> (half);
        knee = static_cast<std::int64_t> (static_cast<double> (attack) + static_cast<double> (half));
        decayEnd = static_cast<std::int64_t> (attack) + decay;
        kneeBase = (peak + sustain) * 0.5;
        secondSlope = 2.0 * (1.0 - static_cast<double> (decaySplit)) * static_cast<double> (decay);
    }

    float levelAt (int time) const noexcept
    {
        const auto t = static_cast<std::int64_t> (time);
        if (t < attack)
            return static_cast<float> (static_cast<double> (t) / static_cast<double> (attack) * peak);
        if (t >= decayEnd)
            return static_cast<float> (sustain);
        if (t < knee)
            return static_cast<float> (peak - static_cast<double> (t - attack) / half2 * drop);
        return static_cast<float> (kneeBase - static_cast<double> (t - knee) / secondSlope * drop);
    }
};

struct FloorOscillator
{
    const float* table;
    double size, phase = 0.0, increment;
    std::int32_t lastStep;

    FloorOscillator (const OscillatorShape_Base& shape, double hz)
        : table (shape.table), size (static_cast<double> (shape.tableSize)), lastStep (shape.tableSize - 1)
    {
        increment = 1.0 / (static_cast<double> (rate) / hz);
    }

    float next() noexcept
    {
        const double position = size * static_cast<double> (static_cast<float> (phase));
        std::int32_t k = 0;
        if (position >= 1.0)
            k = position < size ? static_cast<std::int32_t> (position) : lastStep;
        const double here = static_cast<double> (table[k]);
        const auto sample = static_cast<float> (here + (static_cast<double> (table[k + 1]) - here) * (position - static_cast<double> (k)));
        phase += increment;
        if (phase >= 1.0)
            phase -= std::floor (phase);
        return sample;
    }
};

/** The gate-closed voice, straight. */
struct FloorVoice
{
    VoiceSetup s;
    FloorEnvelope mainEnvelope { mainSetup }, harmonicEnvelope { harmonicSetup }, attackEnvelope { attackSetup };
    FloorOscillator sine { tables().sine, s.frequency }, harmonic { tables().oddHarmonics, s.frequency };
    double x0 = 0, x1 = 0, x2 = 0, y0 = 0, y1 = 0, y2 = 0;
    int age = gateClosedFrom + 1000;

    void renderBlock (float* work) noexcept
    {
        constexpr double q = 1.0;
        for (int j = 0; j < blockSize; ++j, ++age)
        {
            const auto e1 = static_cast<double> (mainEnvelope.levelAt (age));
            const auto e2 = static_cast<double> (harmonicEnvelope.levelAt (age));
            const auto harmonicPart = static_cast<float> (static_cast<double> (harmonic.next()) * e2 * s.bodyGain);
            const auto body = static_cast<float> (static_cast<double> (harmonicPart) + static_cast<double> (sine.next()) * e1 * 0.5);
            const auto x = static_cast<float> (static_cast<double> (body) / s.bodyDivisor);
            if (attackEnvelope.levelAt (age) > gateLevel)
                __builtin_trap();   // the floor covers the closed gate only

            const double omega = static_cast<double> (static_cast<float> ((e1 * 0.5 + 0.5) * s.relativeCutoff)) * twoPiFromFloat;
            const double c = std::cos (omega);
            const double alpha = std::sin (omega) / (q + q);
            const double b0 = (1.0 - c) * 0.5, b1 = 1.0 - c, a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
            x2 = x1; x1 = x0; x0 = static_cast<double> (x);
            y2 = y1; y1 = y0;
            y0 = (b0 * x2 + b0 * x0 + b1 * x1 - a1 * y1 - a2 * y2) / a0;
            work[j] = static_cast<float> (static_cast<double> (work[j])
                                          + (static_cast<double> (static_cast<float> (y0)) + 0.0) * s.outGain);
        }
    }
};

//==============================================================================
/** A direct-form-I step with fixed coefficients (tuned once per block). */
struct FloorBiquad
{
    double b0, b1, b2, a0, a1, a2, x0 = 0, x1 = 0, x2 = 0, y0 = 0, y1 = 0, y2 = 0;

    explicit FloorBiquad (const DSPModule_BiQuadFilterBase& f)
        : b0 (f.b0), b1 (f.b1), b2 (f.b2), a0 (f.a0), a1 (f.a1), a2 (f.a2) {}

    float step (float input) noexcept
    {
        x2 = x1; x1 = x0; x0 = static_cast<double> (input);
        y2 = y1; y1 = y0;
        y0 = (b2 * x2 + b0 * x0 + b1 * x1 - a1 * y1 - a2 * y2) / a0;
        return static_cast<float> (y0);
    }
};

/** The partials' filters and the thump's band-pass as the voice tunes them at 44100 Hz. */
struct OpenFilters
{
    DSPModule_LowPassFilter partialLowPass;
    DSPModule_HighPassFilter partialHighPass;
    DSPModule_BandPassFilter thumpBandPass;

    explicit OpenFilters (double relativeCutoff)
    {
        partialHighPass.setFrequencyUnclamped (static_cast<float> (3500.0 / rate));
        partialHighPass.setQ (0.5f);
        partialLowPass.setFrequencyUnclamped (static_cast<float> ((relativeCutoff * rate + 6000.0) / rate));
        partialLowPass.setQ (0.7f);
        thumpBandPass.setFrequency (static_cast<float> (70.0 / rate));
        thumpBandPass.setQ (0.2f);
    }
};

/** Partial frequencies and amplitudes of the floor's note (the voice's set-up for note 60, vel 100). */
struct PartialSetup
{
    double frequency[4], amplitude[4];
    PartialSetup (const VoiceSetup& s)
    {
        const float f = static_cast<float> (s.frequency);
        const double fd = static_cast<double> (f);
        const float fs[4] = { f, static_cast<float> (fd * 1.9), static_cast<float> (fd * static_cast<double> (5.3f)),
                              static_cast<float> (fd * static_cast<double> (7.22f)) };
        const double v = static_cast<double> (velocity) * static_cast<double> (1.0f / 127.0f);
        const float a0 = static_cast<float> ((v * v) * (v * v) * static_cast<double> (0.1f));
        const float velAmount = static_cast<float> (v * static_cast<double> (0.7f) + static_cast<double> (0.3f));
        const double scaled = static_cast<double> (a0) * static_cast<double> (velAmount);
        const float as[4] = { a0, static_cast<float> (static_cast<double> (0.02f) * scaled), 0.0f,
                              static_cast<float> (static_cast<double> (0.2f) * scaled) };
        for (int k = 0; k < 4; ++k)
        {
            frequency[k] = static_cast<double> (fs[k]);   // all below the 13000 Hz cap for note 60
            amplitude[k] = static_cast<double> (as[k]);
        }
    }
};

/** The gate-open voice, straight: the closed voice's arithmetic plus the partials and the thump. */
struct FloorVoiceOpen
{
    VoiceSetup s;
    PartialSetup ps { s };
    FloorEnvelope mainEnvelope { mainSetup }, harmonicEnvelope { harmonicSetup }, attackEnvelope { attackSetup };
    FloorOscillator sine { tables().sine, s.frequency }, harmonic { tables().oddHarmonics, s.frequency };
    FloorOscillator partials[4] { { tables().sine, ps.frequency[0] }, { tables().sine, ps.frequency[1] },
                                  { tables().sine, ps.frequency[2] }, { tables().sine, ps.frequency[3] } };
    OpenFilters tuned { s.relativeCutoff };
    FloorBiquad lowPass { tuned.partialLowPass }, highPass { tuned.partialHighPass }, thump { tuned.thumpBandPass };
    double x0 = 0, x1 = 0, x2 = 0, y0 = 0, y1 = 0, y2 = 0;
    int age = 0;

    void renderBlock (float* work) noexcept
    {
        constexpr double q = 1.0;
        for (int j = 0; j < blockSize; ++j, ++age)
        {
            const auto e1 = static_cast<double> (mainEnvelope.levelAt (age));
            const auto e2 = static_cast<double> (harmonicEnvelope.levelAt (age));
            const auto harmonicPart = static_cast<float> (static_cast<double> (harmonic.next()) * e2 * s.bodyGain);
            const auto body = static_cast<float> (static_cast<double> (harmonicPart) + static_cast<double> (sine.next()) * e1 * 0.5);
            auto x = static_cast<float> (static_cast<double> (body) / s.bodyDivisor);
            const float e3 = attackEnvelope.levelAt (age);
            if (! (e3 > gateLevel))
                __builtin_trap();   // this floor covers the open gate only

            float sum = static_cast<float> (static_cast<double> (partials[3].next()) * ps.amplitude[3]);
            sum = static_cast<float> (static_cast<double> (partials[2].next()) * ps.amplitude[2] + static_cast<double> (sum));
            sum = static_cast<float> (static_cast<double> (partials[1].next()) * ps.amplitude[1] + static_cast<double> (sum));
            auto h = static_cast<float> ((static_cast<double> (partials[0].next()) * ps.amplitude[0] + static_cast<double> (sum))
                                         * static_cast<double> (e3));
            h = highPass.step (lowPass.step (h));
            const auto noise = static_cast<float> (static_cast<double> (randomUnit()) * static_cast<double> (e3) * static_cast<double> (0.6f));
            x = static_cast<float> (static_cast<double> (thump.step (noise)) + static_cast<double> (x));

            const double omega = static_cast<double> (static_cast<float> ((e1 * 0.5 + 0.5) * s.relativeCutoff)) * twoPiFromFloat;
            const double c = std::cos (omega);
            const double alpha = std::sin (omega) / (q + q);
            const double b0 = (1.0 - c) * 0.5, b1 = 1.0 - c, a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
            x2 = x1; x1 = x0; x0 = static_cast<double> (x);
            y2 = y1; y1 = y0;
            y0 = (b0 * x2 + b0 * x0 + b1 * x1 - a1 * y1 - a2 * y2) / a0;
            work[j] = static_cast<float> (static_cast<double> (work[j])
                                          + (static_cast<double> (static_cast<float> (y0)) + static_cast<double> (h)) * s.outGain);
        }
    }

    bool gateOpen() const noexcept { return age + blockSize < gateClosedFrom - 512; }
    void restart() noexcept { *this = FloorVoiceOpen(); }
};

//==============================================================================
/** The same chain from the engine's classes: what the floor is checked against. */
struct EngineClassesVoice
{
    VoiceSetup s;
    DSPModule_ADSR mainEnvelope, harmonicEnvelope, attackEnvelope;
    ShapeOscillator sine, harmonic;
    DSPModule_LowPassFilter toneLowPass;
    int age = gateClosedFrom + 1000;

    EngineClassesVoice()
    {
        const auto setUp = [] (DSPModule_ADSR& e, const EnvelopeSetup& es)
        {
            e.decaySplit = decaySplit;
            e.setEnvelope (es.attack, es.decay, es.sustain, 4410);
        };
        setUp (mainEnvelope, mainSetup);
        setUp (harmonicEnvelope, harmonicSetup);
        setUp (attackEnvelope, attackSetup);
        for (auto* o : { &sine, &harmonic })
            o->setSampleRate (rate);
        sine.shape = &tables().sine;
        harmonic.shape = &tables().oddHarmonics;
        sine.setFrequency (s.frequency);
        harmonic.setFrequency (s.frequency);
        toneLowPass.setFrequencyUnclamped (static_cast<float> (s.relativeCutoff));
        toneLowPass.setQ (1.0f);
    }

    void renderBlock (float* work)
    {
        for (int j = 0; j < blockSize; ++j, ++age)
        {
            const auto e1 = static_cast<double> (mainEnvelope.getLevelAt (age));
            const auto e2 = static_cast<double> (harmonicEnvelope.getLevelAt (age));
            const auto harmonicPart = static_cast<float> (static_cast<double> (harmonic.getNextSample()) * e2 * s.bodyGain);
            const auto body = static_cast<float> (static_cast<double> (harmonicPart)
                                                  + static_cast<double> (sine.getNextSample()) * e1 * 0.5);
            const auto x = static_cast<float> (static_cast<double> (body) / s.bodyDivisor);
            float h = 0.0f;
            if (attackEnvelope.getLevelAt (age) > gateLevel)
                h = 1.0f;   // never: the gate is closed
            toneLowPass.setFrequencyUnclamped (static_cast<float> ((e1 * 0.5 + 0.5) * s.relativeCutoff));
            work[j] = static_cast<float> (static_cast<double> (work[j])
                                          + (static_cast<double> (toneLowPass.processSample (x)) + static_cast<double> (h)) * s.outGain);
        }
    }
};

/** False unless the floor gives the engine classes' samples bit for bit over a few blocks. */
bool floorMatchesEngine()
{
    FloorVoice floor;
    EngineClassesVoice engine;
    std::vector<float> a (blockSize), b (blockSize);
    for (int block = 0; block < 64; ++block)
    {
        std::fill (a.begin(), a.end(), 0.0f);
        std::fill (b.begin(), b.end(), 0.0f);
        floor.renderBlock (a.data());
        engine.renderBlock (b.data());
        if (std::memcmp (a.data(), b.data(), sizeof (float) * blockSize) != 0)
            return false;
    }
    return true;
}

/** The gate-open voice from the engine's classes: what the open floor is checked against. */
struct EngineClassesOpenVoice
{
    VoiceSetup s;
    PartialSetup ps { s };
    DSPModule_ADSR mainEnvelope, harmonicEnvelope, attackEnvelope;
    ShapeOscillator sine, harmonic, partials[4];
    DSPModule_LowPassFilter toneLowPass;
    OpenFilters filters { s.relativeCutoff };
    int age = 0;

    EngineClassesOpenVoice()
    {
        const auto setUp = [] (DSPModule_ADSR& e, const EnvelopeSetup& es)
        {
            e.decaySplit = decaySplit;
            e.setEnvelope (es.attack, es.decay, es.sustain, 4410);
        };
        setUp (mainEnvelope, mainSetup);
        setUp (harmonicEnvelope, harmonicSetup);
        setUp (attackEnvelope, attackSetup);
        for (auto* o : { &sine, &harmonic, &partials[0], &partials[1], &partials[2], &partials[3] })
        {
            o->setSampleRate (rate);
            o->shape = &tables().sine;
        }
        harmonic.shape = &tables().oddHarmonics;
        sine.setFrequency (s.frequency);
        harmonic.setFrequency (s.frequency);
        for (int k = 0; k < 4; ++k)
            partials[k].setFrequency (ps.frequency[k]);
        toneLowPass.setFrequencyUnclamped (static_cast<float> (s.relativeCutoff));
        toneLowPass.setQ (1.0f);
    }

    void renderBlock (float* work)
    {
        for (int j = 0; j < blockSize; ++j, ++age)
        {
            const auto e1 = static_cast<double> (mainEnvelope.getLevelAt (age));
            const auto e2 = static_cast<double> (harmonicEnvelope.getLevelAt (age));
            const auto harmonicPart = static_cast<float> (static_cast<double> (harmonic.getNextSample()) * e2 * s.bodyGain);
            const auto body = static_cast<float> (static_cast<double> (harmonicPart)
                                                  + static_cast<double> (sine.getNextSample()) * e1 * 0.5);
            auto x = static_cast<float> (static_cast<double> (body) / s.bodyDivisor);
            float h = 0.0f;
            const float e3 = attackEnvelope.getLevelAt (age);
            if (e3 > gateLevel)
            {
                float sum = static_cast<float> (static_cast<double> (partials[3].getNextSample()) * ps.amplitude[3]);
                sum = static_cast<float> (static_cast<double> (partials[2].getNextSample()) * ps.amplitude[2] + static_cast<double> (sum));
                sum = static_cast<float> (static_cast<double> (partials[1].getNextSample()) * ps.amplitude[1] + static_cast<double> (sum));
                h = static_cast<float> ((static_cast<double> (partials[0].getNextSample()) * ps.amplitude[0] + static_cast<double> (sum))
                                        * static_cast<double> (e3));
                h = filters.partialHighPass.processSample (filters.partialLowPass.processSample (h));
                const auto noise = static_cast<float> (static_cast<double> (randomUnit()) * static_cast<double> (e3) * static_cast<double> (0.6f));
                x = static_cast<float> (static_cast<double> (filters.thumpBandPass.processSample (noise)) + static_cast<double> (x));
            }
            toneLowPass.setFrequencyUnclamped (static_cast<float> ((e1 * 0.5 + 0.5) * s.relativeCutoff));
            work[j] = static_cast<float> (static_cast<double> (work[j])
                                          + (static_cast<double> (toneLowPass.processSample (x)) + static_cast<double> (h)) * s.outGain);
        }
    }
};

/** False unless the open floor gives the engine classes' samples bit for bit over its first
    blocks; both draw the same noise (the generator state is rewound between them). */
bool openFloorMatchesEngine()
{
    FloorVoiceOpen floor;
    EngineClassesOpenVoice engine;
    std::vector<float> a (blockSize), b (blockSize);
    std::uint32_t& noise = randomGeneratorState();
    for (int block = 0; floor.gateOpen(); ++block)
    {
        std::fill (a.begin(), a.end(), 0.0f);
        std::fill (b.begin(), b.end(), 0.0f);
        const std::uint32_t start = noise;
        floor.renderBlock (a.data());
        noise = start;
        engine.renderBlock (b.data());
        if (std::memcmp (a.data(), b.data(), sizeof (float) * blockSize) != 0)
            return false;
    }
    return true;
}

template <typename Voice, bool counted>
void runVoice (benchmark::State& state)
{
    if (! floorMatchesEngine())
    {
        state.SkipWithError ("the floor's samples differ from the engine classes': fix the floor first");
        return;
    }
    Voice voice;
    std::vector<float> work (blockSize, 0.0f);
    if (counted)
        CALLGRIND_TOGGLE_COLLECT;
    for (auto _ : state)
    {
        voice.renderBlock (work.data());
        benchmark::DoNotOptimize (work.data());
        benchmark::ClobberMemory();
        if (voice.age > 200000)   // stay in the decay, where a held voice spends its life
            voice.age = gateClosedFrom + 1000;
    }
    if (counted)
        CALLGRIND_TOGGLE_COLLECT;
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <bool counted>
void runOpenVoice (benchmark::State& state)
{
    if (! openFloorMatchesEngine())
    {
        state.SkipWithError ("the open floor's samples differ from the engine classes': fix the floor first");
        return;
    }
    FloorVoiceOpen voice;
    std::vector<float> work (blockSize, 0.0f);
    if (counted)
        CALLGRIND_TOGGLE_COLLECT;
    for (auto _ : state)
    {
        voice.renderBlock (work.data());
        benchmark::DoNotOptimize (work.data());
        benchmark::ClobberMemory();
        if (! voice.gateOpen())
        {
            if (counted)
                CALLGRIND_TOGGLE_COLLECT;
            voice.restart();   // outside the count
            if (counted)
                CALLGRIND_TOGGLE_COLLECT;
        }
    }
    if (counted)
        CALLGRIND_TOGGLE_COLLECT;
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VoiceFloorGateOpen (benchmark::State& state) { runOpenVoice<false> (state); }
void BM_VoiceFloorGateOpenCounted (benchmark::State& state) { runOpenVoice<true> (state); }
void BM_VoiceFloorGateClosed (benchmark::State& state) { runVoice<FloorVoice, false> (state); }
void BM_VoiceEngineClassesGateClosed (benchmark::State& state) { runVoice<EngineClassesVoice, false> (state); }
void BM_VoiceFloorGateClosedCounted (benchmark::State& state) { runVoice<FloorVoice, true> (state); }
void BM_VoiceEngineClassesGateClosedCounted (benchmark::State& state) { runVoice<EngineClassesVoice, true> (state); }
} // namespace

BENCHMARK (BM_VoiceFloorGateClosed);
BENCHMARK (BM_VoiceEngineClassesGateClosed);
BENCHMARK (BM_VoiceFloorGateClosedCounted)->Iterations (countedIterations);
BENCHMARK (BM_VoiceEngineClassesGateClosedCounted)->Iterations (countedIterations);
BENCHMARK (BM_VoiceFloorGateOpen);
BENCHMARK (BM_VoiceFloorGateOpenCounted)->Iterations (countedIterations);
