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

/** One biquad per lane: coefficients and direct form I history, as DSPModule_BiQuadFilterBase. */
struct LaneBiquad
{
    alignas (32) double a0[4], a1[4], a2[4], b0[4], b1[4], b2[4];
    alignas (32) double x0[4], x1[4], x2[4], y0[4], y1[4], y2[4];
};

/** Up to four voices' state and per-block values for one pass of the kernel [audio thread].
    Lanes past `lanes` hold copies of lane 0 and are neither added nor written back. */
struct VoiceLaneGroup
{
    static constexpr int maxLanes = 4;

    int lanes = 0;               // voices in the group, 1..4, in voice-list order
    int numSamples = 0;          // the block's length
    float* work = nullptr;       // the block's mix; lane l adds into it after lane l - 1
    const float* sineTable = nullptr;
    std::int32_t sineSize = 0;
    const float* harmonicTable = nullptr;
    std::int32_t harmonicSize = 0;

    // Per lane and sample (index j of the block): the three envelopes' levels and the thump's
    // noise draw (read only where the attack level opens the gate); 0 before the lane's start.
    const float* mainLevel[maxLanes] {};
    const float* harmonicLevel[maxLanes] {};
    const float* attackLevel[maxLanes] {};
    const float* noise[maxLanes] {};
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
