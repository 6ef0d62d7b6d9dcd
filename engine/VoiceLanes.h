#pragma once

#include <cstdint>

// Voices rendered several at a time, one voice per SIMD lane: 4 lanes of double with AVX, 2 with
// SSE2 (the x86-64 baseline), chosen at run time from the CPU's features. Each lane does exactly
// the scalar voice loop's operations in its order (IEEE add, subtract, multiply, divide and
// compare only; the sine and cosine from SLEEF's deterministic vector functions), so every path
// gives the scalar path's bits.
//
// The kernels live in translation units of their own, compiled for their instruction set, and
// see only the plain record below: nothing inline from the rest of the engine is compiled there,
// so no AVX instruction can reach code that runs on a CPU without it.

constexpr float voiceGateLevel = 0.0001f;   // bits 0x38d1b717: partials and thump sound above it
constexpr float voiceThumpLevel = 0.6f;     // bits 0x3f19999a: the noise thump's level

// The thump's noise generator, as the engine's random source draws: s -> m s + c modulo 2^32,
// the draw is bits 16..30 of the new state, times the scale (the float nearest 1 / 32767).
constexpr std::uint32_t voiceNoiseMultiplier = 1103515245u;
constexpr std::uint32_t voiceNoiseIncrement = 12345u;
constexpr float voiceNoiseScale = 3.0518509447574615478515625e-5f;

/** One biquad per lane: coefficients and direct form I history, as DSPModule_BiQuadFilterBase. */
struct LaneBiquad
{
    alignas (32) double a0[4], a1[4], a2[4], b0[4], b1[4], b2[4];
    alignas (32) double x0[4], x1[4], x2[4], y0[4], y1[4], y2[4];
};

/** One stretch of an envelope over which every level is one formula of the time: the level is
    float (level - (u / divisor) * drop), or in a release float (level * (1 - u / divisor)),
    with u = uOffset + j at sample j of the block (whole numbers, exact in double). Attack,
    decays, sustain and finished or held releases all take the first form (a constant with drop
    0; the attack with level +0 and drop -peak, which gives (u / divisor) * peak exactly). */
struct LaneEnvelopeRun
{
    int end = 0;             // first sample of the block past the stretch
    bool release = false;
    double level = 0.0, drop = 0.0, divisor = 1.0, uOffset = 0.0;
};

/** Up to four voices' state and per-block values for one pass of the kernel [audio thread].
    Lanes past `lanes` hold copies of lane 0 and are neither added nor written back. */
struct VoiceLaneGroup
{
    static constexpr int maxLanes = 4;

    int lanes = 0;               // voices in the group, 1..4, in voice-list order
    int numSamples = 0;          // the block's length
    float* work = nullptr;       // the block's mix; lane l adds into it after lane l - 1

    // The sine and odd-harmonics tables side by side, widened: entry k holds sine[k],
    // sine[k + 1] - sine[k], harmonic[k], harmonic[k + 1] - harmonic[k] (k < tableSize; the
    // differences are the double subtractions the interpolation would make, done once).
    const double* table = nullptr;
    std::int32_t tableSize = 0;
    static constexpr int tableEntry = 4;   // doubles per entry

    // The main, harmonic and attack envelopes as stretches, in order, the last ending at
    // numSamples. A lane whose gate stays shut all the block has one attack stretch at 0.
    static constexpr int maxRuns = 8;
    static constexpr int envelopes = 3;
    LaneEnvelopeRun runs[envelopes][maxLanes][maxRuns] {};   // [main, harmonic, attack][lane][stretch]

    // Each lane's noise generator: the state before its first draw of the block. A lane draws
    // once for every sample whose attack level opens its gate.
    alignas (16) std::uint32_t noiseState[maxLanes] {};
    alignas (32) double start[maxLanes] {};   // first sample each lane renders
    bool gateMayOpen[maxLanes] {};            // false: the attack level stays at or below the gate

    // Per-block values of each lane.
    alignas (32) double bodyGain[maxLanes] {}, outGain[maxLanes] {}, bodyDivisor[maxLanes] {}, relativeCutoff[maxLanes] {};
    alignas (32) double partialAmplitude[4][maxLanes] {};   // [partial][lane]

    // Oscillators: the sine and odd-harmonics oscillators run at one frequency from phase 0, so
    // they share one phase; the partials step only while the gate is open.
    alignas (32) double phase[maxLanes] {}, phaseIncrement[maxLanes] {};
    alignas (32) double partialPhase[4][maxLanes] {}, partialIncrement[4][maxLanes] {};

    // Filters. The tone low-pass is retuned on every sample, as setFrequencyUnclamped does it.
    LaneBiquad tone, partialLow, partialHigh, thump;
    alignas (32) double toneOmega[maxLanes] {}, toneTunedOmega[maxLanes] {}, toneCos[maxLanes] {},
                        toneSin[maxLanes] {}, toneAlpha[maxLanes] {}, toneQ[maxLanes] {};

    // The kernel's own scratch: per sample of a chunk, the three levels, the gate's partials and
    // thump, the tone low-pass's omega and coefficients (b2 is b0), worked out ahead of the
    // samples that use them, and what each lane adds to the mix.
    static constexpr int chunk = 64;
    struct ChunkValues { alignas (32) double main[maxLanes], harmonic[maxLanes], attack[maxLanes], partials[maxLanes], thump[maxLanes], omega[maxLanes], b0[maxLanes], b1[maxLanes], a0[maxLanes], a1[maxLanes], a2[maxLanes], added[maxLanes]; };
    ChunkValues chunkValues[chunk];
};

/** The kernels: render samples of every lane from its start to numSamples into work, advancing
    the state in the record. The AVX one needs a CPU with AVX (see voiceLanePathSupported). */
void renderVoiceLanesSse2 (VoiceLaneGroup& group) noexcept;
void renderVoiceLanesAvx (VoiceLaneGroup& group) noexcept;

/** How voices are rendered: one at a time, or in lanes. */
enum class VoiceRenderPath { automatic, scalar, sse2, avx };

/** The path blocks take from now on, in every instance; automatic (the default) takes the widest
    the CPU has. For tests and benches; any thread, between blocks. */
void forceVoiceRenderPath (VoiceRenderPath path) noexcept;

/** The forced path resolved: automatic becomes avx or sse2; avx becomes sse2 without AVX. */
VoiceRenderPath currentVoiceRenderPath() noexcept;

bool voiceLanePathSupported (VoiceRenderPath path) noexcept;
