#pragma once
// Level-bending modules, one float sample in and one out: a static soft clipper, a per-sample
// compressor and (below) the drive stage built from a band-pass, a clipper and a low-pass.
// Plain classes without virtual operations. Each instance is used by one thread at a time: the
// audio thread for the output chain, the table-building thread for the clippers inside shapes.
// Arithmetic runs in double precision; every stored value is rounded to float.

#include <cstdint>

#include "engine/dsp/BiQuadFilters.h"

/** Static saturation: samples up to `threshold` pass, larger ones bend towards (threshold + 1) / 2. */
class DSPModule_SoftClipper
{
public:
    /** Threshold as a linear level; a negative value becomes 0. */
    void setThreshold (float t);

    /** One sample through the curve; a NaN input gives 0. No state, never allocates. */
    float processSample (float x) const;

    float threshold = 0.8f;
};

/** Per-sample compressor: each sample's own excess over `threshold` is divided by up to `ratio`,
    faded in over `attackSamples` and out over `releaseSamples`. There is no level detector. */
class DSPModule_Compressor
{
public:
    enum State : int32_t { idle = 0, attacking = 1, releasing = 2 };

    /** Linear level; a negative value becomes 0. Keeps state and envelope. */
    void setThreshold (float t);
    /** Ignored unless r >= 1. */
    void setRatio (float r);
    /** Attack time in samples; ignored unless n > 0. */
    void setAttack (int32_t n);
    /** Release time in samples; ignored unless n > 0. */
    void setRelease (int32_t n);

    /** One envelope step and the gain curve [audio thread]. The steps are recomputed here on
        every sample, so the setters take effect at once. */
    float processSample (float x);

    float threshold = 0.8f;
    int32_t state = idle;
    int32_t attackSamples = 22;
    int32_t releaseSamples = 1323;
    float envelope = 0.0f;   // share of the ratio that applies, 0..1
    float ratio = 3.0f;
    float attackStep = 0.0f;  // 1 / attackSamples, set by processSample before use
    float releaseStep = 0.0f; // 1 / releaseSamples, set by processSample before use

    // The sample counts the two steps were last divided from: processSample divides again only
    // when a count has changed, since the quotient of the same count is the same bits.
    int32_t attackStepFor = 0;
    int32_t releaseStepFor = 0;
    bool stepsFresh = false;
};

/** Drive stage: band-pass, gain, soft clipper, low-pass, output gain. The seven public floats are
    written directly by the owner; every processSample re-applies all of them first, so a change
    sounds at the very next sample (four coefficient computations per sample). */
class DSPModule_Overdrive
{
public:
    /** Tunes both filters to their start frequencies; Q and bandwidth arrive at the first sample. */
    DSPModule_Overdrive();

    /** One sample through the chain [audio thread]; never allocates. */
    float processSample (float x);

    /** The settings into the clipper and filters, as every processSample first does. */
    void applySettings();

    /** processSample for a run of samples whose settings stay as applySettings last applied them
        (nothing else retunes the filters meanwhile): applying them again would change nothing. */
    float processSampleAsSet (float x);

    DSPModule_SoftClipper clipper;       // between the two filters
    DSPModule_LowPassFilter toneFilter;  // after the clipper
    DSPModule_BandPassFilter inputFilter; // before the drive gain

    float clipThreshold = 0.8f;
    float drive = 2.0f;
    float outputGain = 2.0f;
    float bandFrequency = 0.045351475f;  // 2 kHz at 44.1 kHz, as Hz / rate
    float lowPassFrequency = 0.09070295f; // 4 kHz at 44.1 kHz, as Hz / rate
    float bandWidth = 2.2f;              // octaves
    float lowPassQ = 1.5f;
};
