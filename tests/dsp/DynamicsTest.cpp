/*
 * Checks the soft clipper's curve, the compressor's envelope and state machine, and the overdrive
 * that chains a band-pass, gain, clipper and low-pass. The clipper is tested as a plain
 * input-to-output table. The compressor carries its envelope and state from sample to sample, so
 * its rows and calls must run in the order written. The overdrive is compared first with a twin
 * whose settings stay put, then with a chain built by hand from the separate parts, which must
 * give equal output for each sample.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "engine/dsp/Dynamics.h"

namespace
{

TEST (SoftClipper, CurveAtSeveralThresholds)
{
    struct Case { float threshold; float in; float out; const char* why; };
    // Above the threshold t, with e = x - t, the knee is t + e / (1 + (e / (1 - t))^2). For t =
    // 0.8 and x = 0.9 that is 0.8 + 0.1 / (1 + 0.25) = 0.88. Inputs above both 1 and t give the
    // constant (t + 1) / 2.
    const Case cases[] = {
        { 0.8f,  0.5f,  0.5f,   "below the threshold the sample passes" },
        { 0.8f,  0.8f,  0.8f,   "at the threshold the sample passes" },
        { 0.8f,  0.9f,  0.88f,  "the knee bends the excess" },
        { 0.8f, -0.9f, -0.88f,  "the curve is odd" },
        { 0.8f,  0.95f, 0.896f, "further up the knee" },
        { 0.8f,  1.0f,  0.9f,   "reaches (t + 1) / 2 at 1" },
        { 0.8f,  1.5f,  0.9f,   "stays at the ceiling above 1" },
        { 0.8f,  3.0f,  0.9f,   "stays at the ceiling far above 1" },
        { 0.8f, -2.0f, -0.9f,   "negative ceiling" },
        { 1.0f,  0.7f,  0.7f,   "threshold 1 passes everything up to 1" },
        { 1.0f,  1.2f,  1.0f,   "threshold 1 is a hard clip" },
        { 1.0f, -5.0f, -1.0f,   "threshold 1 is a hard clip, negative side" },
        { 1.5f,  1.2f,  1.2f,   "threshold above 1: passes up to the threshold" },
        { 1.5f,  1.5f,  1.5f,   "threshold above 1: the threshold itself passes" },
        { 1.5f,  1.6f,  1.25f,  "threshold above 1: above it the output drops to (t + 1) / 2" },
        { 0.0f,  0.0f,  0.0f,   "threshold 0: silence passes" },
        { 0.0f,  0.5f,  0.4f,   "threshold 0: the whole range is knee" },
        { 0.0f,  1.0f,  0.5f,   "threshold 0: ceiling 0.5" },
        { 0.0f,  2.0f,  0.5f,   "threshold 0: ceiling above 1" },
    };
    for (const auto& c : cases)
    {
        DSPModule_SoftClipper clipper;
        clipper.setThreshold (c.threshold);
        EXPECT_EQ (clipper.processSample (c.in), c.out) << c.why << " (t " << c.threshold << ", x " << c.in << ")";
    }
}

TEST (SoftClipper, NegativeThresholdBecomesZeroAndNaNGivesZero)
{
    DSPModule_SoftClipper clipper;
    EXPECT_EQ (clipper.threshold, 0.8f) << "constructed threshold";

    clipper.setThreshold (-0.5f);
    EXPECT_EQ (clipper.threshold, 0.0f);
    EXPECT_EQ (clipper.processSample (0.5f), 0.4f);
    EXPECT_EQ (clipper.processSample (1.0f), 0.5f);
    EXPECT_EQ (clipper.processSample (2.0f), 0.5f);

    for (float t : { 0.0f, 0.8f, 1.0f, 1.5f })
    {
        clipper.setThreshold (t);
        // NaN compares unequal to everything, so this would also fail if the NaN were passed on.
        EXPECT_EQ (clipper.processSample (std::numeric_limits<float>::quiet_NaN()), 0.0f) << "NaN at threshold " << t;
    }
}

// Threshold 0.95, ratio 4, attack 220, release 2205: the output chain's settings at 44.1 kHz.
DSPModule_Compressor makeOutputCompressor()
{
    // Returned by value with the envelope still at 0 and the state idle, so each test that calls
    // this starts its own attack from the beginning.
    DSPModule_Compressor c;
    c.setThreshold (0.95f);
    c.setRatio (4.0f);
    c.setAttack (220);
    c.setRelease (2205);
    return c;
}

TEST (Compressor, WorkedValuesAtOutputChainSettings)
{
    auto c = makeOutputCompressor();
    // The envelope takes its first step before the gain is worked out: the divisor is (4 - 1) /
    // 220 + 1 = 1.013636, and 0.95 + 0.15 / 1.013636 = 1.097982.
    EXPECT_NEAR (c.processSample (1.1f), 1.097982f, 1e-6f) << "first sample is compressed with envelope 1/220";
    EXPECT_EQ (c.envelope, static_cast<float> (1.0 / 220.0));
    EXPECT_EQ (c.state, DSPModule_Compressor::attacking);

    auto n = 0;
    // About 220 samples reach the top. The cap of 1000 ends the loop if the envelope gets stuck,
    // and the assertion after it then reports the failure.
    while (c.envelope < 1.0f && n++ < 1000)
        c.processSample (1.1f);
    ASSERT_EQ (c.envelope, 1.0f) << "the envelope is held at 1";

    EXPECT_FLOAT_EQ (c.processSample (1.1f), 0.9875f) << "full ratio: 0.95 + 0.15 / 4";
    EXPECT_FLOAT_EQ (c.processSample (-1.1f), -0.9875f) << "negative side";

    EXPECT_EQ (c.processSample (0.5f), 0.5f) << "below the threshold the sample passes";
    EXPECT_EQ (c.state, DSPModule_Compressor::releasing);
    // The release step is rounded to float before it is subtracted, and the expected value repeats
    // that rounding so that it can be compared exactly.
    EXPECT_EQ (c.envelope, static_cast<float> (1.0 - static_cast<double> (static_cast<float> (1.0 / 2205.0))))
        << "release starts in the same sample";
}

TEST (Compressor, StateChangesFollowEachSample)
{
    // Steps of 1/4 and 1/2 keep every envelope value exact.
    DSPModule_Compressor c;
    // Attack 4 adds 1/4 per sample and release 2 takes away 1/2; both are powers of two, so no
    // rounding builds up.
    c.setThreshold (0.5f);
    c.setRatio (3.0f);
    c.setAttack (4);
    c.setRelease (2);

    using S = DSPModule_Compressor::State;
    struct Step { float in; S state; float envelope; const char* why; };
    // One compressor runs through all rows, so each row starts from the state the row above left;
    // inserting or moving one changes those after it. Reaching 0 exactly still counts as
    // releasing: only the next step, 0 - 0.5, falls below 0 and turns the state to idle.
    const Step steps[] = {
        { 0.3f,  S::idle,       0.0f,  "idle below the threshold: nothing moves" },
        { 0.5f,  S::idle,       0.0f,  "at the threshold counts as below" },
        { 1.0f,  S::attacking,  0.25f, "above: attack starts in this sample" },
        { -1.0f, S::attacking,  0.5f,  "magnitude counts, not sign" },
        { 0.5f,  S::releasing,  0.0f,  "at the threshold: release starts, envelope reaches 0 exactly" },
        { 0.2f,  S::idle,       0.0f,  "below 0: envelope 0 and idle" },
        { 0.9f,  S::attacking,  0.25f, "attack again from idle" },
        { 0.9f,  S::attacking,  0.5f,  "attack continues" },
        { 0.9f,  S::attacking,  0.75f, "attack continues" },
        { 0.9f,  S::attacking,  1.0f,  "attack reaches 1" },
        { 0.9f,  S::attacking,  1.0f,  "envelope held at 1" },
        { 0.1f,  S::releasing,  0.5f,  "release from 1" },
        { 0.9f,  S::attacking,  0.75f, "attack resumes from where release left it" },
    };
    for (const auto& s : steps)
    {
        c.processSample (s.in);
        EXPECT_EQ (c.state, s.state) << s.why;
        EXPECT_EQ (c.envelope, s.envelope) << s.why;
    }
}

TEST (Compressor, OutputUsesTheEnvelopeOfTheSameSample)
{
    // If the output used the envelope from before the step, the first sample would meet envelope 0
    // and divisor 1 and come out unchanged as 1.0.
    DSPModule_Compressor c;
    c.setThreshold (0.5f);
    c.setRatio (3.0f);
    c.setAttack (2);
    // envelope 0.5: divisor (3 - 1) * 0.5 + 1 = 2, so 1.0 -> 0.5 + 0.5 / 2.
    EXPECT_EQ (c.processSample (1.0f), 0.75f);
    // envelope 1: divisor 3.
    EXPECT_EQ (c.processSample (-2.0f), static_cast<float> (-(0.5 + 1.5 / 3.0)));
}

TEST (Compressor, SettersIgnoreOutOfRangeValues)
{
    struct Case { std::function<void (DSPModule_Compressor&)> set; float threshold; float ratio; int attack; int release; const char* why; };
    // Attack and release are divisors of the envelope step, 1 / samples, so a 0 must not be
    // stored. A refused value leaves the old setting in place, whereas a negative threshold is
    // replaced by 0. All four fields are checked in each row, so a setter that touched a neighbour
    // would show.
    const Case cases[] = {
        { [] (auto& c) { c.setRatio (0.5f); },     0.8f, 3.0f, 22, 1323, "ratio below 1 is ignored" },
        { [] (auto& c) { c.setRatio (std::numeric_limits<float>::quiet_NaN()); }, 0.8f, 3.0f, 22, 1323, "NaN ratio is ignored" },
        { [] (auto& c) { c.setRatio (1.0f); },     0.8f, 1.0f, 22, 1323, "ratio 1 is accepted" },
        { [] (auto& c) { c.setAttack (0); },       0.8f, 3.0f, 22, 1323, "attack 0 is ignored" },
        { [] (auto& c) { c.setAttack (-5); },      0.8f, 3.0f, 22, 1323, "negative attack is ignored" },
        { [] (auto& c) { c.setAttack (1); },       0.8f, 3.0f, 1, 1323,  "attack 1 is accepted" },
        { [] (auto& c) { c.setRelease (-1); },     0.8f, 3.0f, 22, 1323, "negative release is ignored" },
        { [] (auto& c) { c.setRelease (0); },      0.8f, 3.0f, 22, 1323, "release 0 is ignored" },
        { [] (auto& c) { c.setThreshold (-0.5f); }, 0.0f, 3.0f, 22, 1323, "negative threshold becomes 0" },
    };
    for (const auto& k : cases)
    {
        DSPModule_Compressor c;
        k.set (c);
        EXPECT_EQ (c.threshold, k.threshold) << k.why;
        EXPECT_EQ (c.ratio, k.ratio) << k.why;
        EXPECT_EQ (c.attackSamples, k.attack) << k.why;
        EXPECT_EQ (c.releaseSamples, k.release) << k.why;
    }
}

TEST (Compressor, RatioOnePassesEverySample)
{
    auto c = makeOutputCompressor();
    // 300 samples outlast the attack of 220, so the envelope is at 1, where a ratio has its full
    // effect.
    for (int i = 0; i < 300; ++i)
        c.processSample (1.1f);
    c.setRatio (1.0f);
    EXPECT_EQ (c.envelope, 1.0f) << "changing the ratio keeps the envelope";
    // With ratio 1 the divisor is (1 - 1) * 1 + 1 = 1, so the excess comes back whole. Subtracting
    // and adding the threshold may still round, hence the comparison within a few float steps.
    for (float x : { 1.1f, -2.0f, 0.96f, 0.3f, 5.0f })
        EXPECT_FLOAT_EQ (c.processSample (x), x) << "ratio 1 leaves " << x;
}

// Two drive stages fed the same sine; `change` alters one of them just before sample `at`.
void expectChangeSoundsAtNextSample (const std::function<void (DSPModule_Overdrive&)>& change, const char* why)
{
    // Both start from the same defaults and get the same input, so any difference at the change
    // comes from the changed field.
    DSPModule_Overdrive reference, changed;
    // Forty samples give both filters a history before the change, and the sine is not near zero
    // there: 0.5 * sin(12) is about -0.27.
    const int at = 40;
    for (int i = 0; i < 48; ++i)
    {
        if (i == at)
            change (changed);
        const auto x = static_cast<float> (0.5 * std::sin (0.3 * i));
        const auto a = reference.processSample (x);
        const auto b = changed.processSample (x);
        if (i < at)
        {
            // ASSERT_EQ leaves the function it stands in, so this helper has to return void; the
            // caller's loop still goes on to its next case.
            ASSERT_EQ (a, b) << why << ": identical before the change, sample " << i;
        }
        else if (i == at)
        {
            EXPECT_NE (a, b) << why << ": the change sounds at the very next sample";
        }
    }
}

TEST (Overdrive, ChangedFieldAppliesAtTheNextSample)
{
    struct Case { std::function<void (DSPModule_Overdrive&)> change; const char* why; };
    const Case cases[] = {
        { [] (auto& o) { o.drive = 5.0f; },                 "drive" },
        { [] (auto& o) { o.outputGain = 3.0f; },            "outputGain" },
        { [] (auto& o) { o.bandFrequency = 0.034f; },       "bandFrequency" },
        { [] (auto& o) { o.lowPassFrequency = 0.18f; },     "lowPassFrequency" },
        { [] (auto& o) { o.bandWidth = 1.0f; },             "bandWidth" },
        { [] (auto& o) { o.lowPassQ = 0.707f; },            "lowPassQ" },
        { [] (auto& o) { o.drive = 8.0f; o.clipThreshold = 0.3f; }, "clipThreshold (driven into the knee)" },
    };
    for (const auto& c : cases)
        expectChangeSoundsAtNextSample (c.change, c.why);
}

TEST (Overdrive, ChainMatchesItsPartsBitForBit)
{
    // Band-pass, drive, clipper, low-pass, output gain, each tuned once with the final settings:
    // re-applying the settings every sample must give the same bits.
    DSPModule_Overdrive overdrive;
    overdrive.drive = 4.0f;
    overdrive.outputGain = 1.5f;
    overdrive.bandFrequency = static_cast<float> (1500.0 * (1.0 / 48000.0));
    overdrive.lowPassFrequency = 1.2f; // clamped to 1.0 by the filter

    DSPModule_BandPassFilter band;
    band.setFrequency (overdrive.bandFrequency);
    // The overdrive's band width, low-pass Q and clip threshold are left untouched above, so the
    // 2.2 here, the 1.5 below and the clipper's own 0.8 also pin those defaults.
    band.setQ (2.2f);
    DSPModule_LowPassFilter tone;
    tone.setFrequency (1.0f);
    tone.setQ (1.5f);
    DSPModule_SoftClipper clipper;

    for (int i = 0; i < 256; ++i)
    {
        const auto x = static_cast<float> (0.7 * std::sin (0.05 * i) + 0.2 * std::sin (0.9 * i));
        const float driven = band.processSample (x) * 4.0f;
        // The order matters because the clipper is not linear: the drive has to come before it to
        // push samples into the knee, and the low-pass after it filters the harmonics that the
        // knee adds.
        const float expected = tone.processSample (clipper.processSample (driven)) * 1.5f;
        const float out = overdrive.processSample (x);
        // Stops at the first mismatch, since the filters feed their outputs back and later samples
        // would differ as a consequence.
        ASSERT_EQ (out, expected) << "sample " << i;
        ASSERT_TRUE (std::isfinite (out));
    }
}

} // namespace
