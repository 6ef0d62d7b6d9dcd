/*
 * Checks the plain and the modulated delay line: construction, setters, the delay read from the
 * buffer, the LFO that moves it, and the repeatSample shortcut. Most tests feed an impulse or a
 * ramp through processSample, so that the output shows directly which earlier input was read. The
 * LFO tests watch delaySamples and modPhase instead, which depend on the write position and on the
 * number of samples already processed. The last two tests drive twin lines, one sample by sample
 * and one through repeatSample, and compare their state bit by bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/dsp/DelayLines.h"

namespace
{

// The line keeps its buffer, write position and phase between calls, so a second run continues
// where the first one stopped.
std::vector<float> run (DSPModule_ModulatedDelayLine& line, const std::vector<float>& input)
{
    std::vector<float> out;
    for (float x : input)
        out.push_back (line.processSample (x));
    return out;
}

// Needs n of at least 1, because the first element is written unconditionally.
std::vector<float> impulse (int n)
{
    std::vector<float> v (static_cast<size_t> (n), 0.0f);
    v[0] = 1.0f;
    return v;
}

// Counts from 1, not 0, so that a 0 in the output can only come from the cleared buffer and every
// other value names the input it came from.
std::vector<float> ramp (int n)
{
    std::vector<float> v;
    for (int i = 1; i <= n; ++i)
        v.push_back (static_cast<float> (i));
    return v;
}

TEST (DelayLine, ConstructionForms)
{
    const DSPModule_DelayLine standard;
    const DSPModule_DelayLine wet (DSPModule_DelayLine::Form::fullyWet);
    const DSPModule_ModulatedDelayLine modulated;
    const struct { const DSPModule_DelayLine* line; float wet, dry; const char* why; } cases[] = {
        { &standard, 0.2f, 0.8f, "standard form" },
        { &wet, 1.0f, 0.0f, "fully wet form" },
        { &modulated, 1.0f, 0.0f, "a new modulated line is fully wet" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.line->wetGain, c.wet) << c.why;
        EXPECT_EQ (c.line->dryGain, c.dry) << c.why;
        EXPECT_EQ (c.line->delaySamples, 50.0f) << c.why;
        EXPECT_EQ (c.line->writeIndex, 0) << c.why;
        EXPECT_EQ (c.line->length, 0) << c.why;
        EXPECT_EQ (c.line->buffer, nullptr) << c.why << ": no buffer before setLength";
    }
    EXPECT_EQ (modulated.modDepth, 0.0f);
    EXPECT_EQ (modulated.modCentre, 0.0f);
    EXPECT_EQ (modulated.modPhase, 0.0f);
    EXPECT_EQ (modulated.modPhaseStep, 0.0f);
}

TEST (DelayLine, SettersStoreAndLimit)
{
    DSPModule_DelayLine line;
    line.setLength (8);
    struct Case { float in; float stored; const char* why; };
    const Case cases[] = {
        { 100.0f, 8.0f, "above length stores length" },
        { 8.0f, 8.0f, "length itself" },
        { 3.5f, 3.5f, "fractional delay kept" },
        { -2.0f, -2.0f, "no lower limit" },
    };
    for (const auto& c : cases)
    {
        // The limit depends on the length, which is why setLength (8) comes before the first
        // setDelay.
        line.setDelay (c.in);
        EXPECT_EQ (line.delaySamples, c.stored) << c.why;
    }

    line.setMix (0.25f);
    EXPECT_EQ (line.wetGain, 0.25f);
    EXPECT_EQ (line.dryGain, 0.75f);
}

TEST (DelayLine, SetLengthGivesAFreshClearedBufferAndKeepsSettings)
{
    DSPModule_ModulatedDelayLine line;
    line.setLength (12);
    line.setModulationRate (0.01f);
    line.setMix (0.5f);
    // Seventeen samples through a buffer of 12 wrap once and leave the write position at 17 - 12 =
    // 5, with a non-zero phase, so a reset of either one is visible below.
    run (line, ramp (17));
    ASSERT_EQ (line.writeIndex, 5);
    const float phase = line.modPhase;

    line.setLength (20);
    EXPECT_EQ (line.length, 20);
    EXPECT_EQ (line.writeIndex, 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (line.buffer[i], 0.0f) << "entry " << i;
    EXPECT_EQ (line.wetGain, 0.5f);
    EXPECT_EQ (line.modPhase, phase) << "the LFO phase carries on";
    EXPECT_EQ (line.modPhaseStep, 0.01f);
}

TEST (ModulatedDelayLine, DepthSetsACentreOnlyWhenItIsZero)
{
    DSPModule_ModulatedDelayLine line;
    // The delay is centre + 1 plus a sine of half the depth. With the centre at half the depth, 10
    // for a depth of 20, its low point is exactly 1 sample.
    line.setModulationDepth (20.0f);
    EXPECT_EQ (line.modCentre, 10.0f) << "sweep between 1 and 21 samples";
    line.setModulationDepth (40.0f);
    EXPECT_EQ (line.modDepth, 40.0f);
    EXPECT_EQ (line.modCentre, 10.0f) << "a non-zero centre is left alone";
}

TEST (ModulatedDelayLine, StandingLfoDelaysByCentrePlusOne)
{
    struct Case { float centre; float depth; std::vector<float> expected; const char* why; };
    // With no rate set the phase stays 0 and the sine adds nothing. Centre 2.25 gives a delay of
    // 3.25: the impulse arrives with weight 0.75 three samples late and 0.25 four samples late.
    const Case cases[] = {
        { 0.0f, 0.0f, { 0, 1, 0, 0, 0, 0, 0 }, "centre 0: the previous input" },
        { 3.0f, 0.0f, { 0, 0, 0, 0, 1, 0, 0 }, "centre 3: four samples late" },
        { 2.25f, 0.0f, { 0, 0, 0, 0.75f, 0.25f, 0, 0 }, "fractional delay interpolates two neighbours" },
        { 1.5f, 30.0f, { 0, 0, 0.5f, 0.5f, 0, 0, 0 }, "any depth while the LFO stands at phase 0" },
    };
    for (const auto& c : cases)
    {
        DSPModule_ModulatedDelayLine line;
        line.setModulationCentre (c.centre);
        line.setModulationDepth (c.depth);
        line.setLength (100);
        EXPECT_EQ (run (line, impulse (7)), c.expected) << c.why;
        EXPECT_EQ (line.delaySamples, c.centre + 1.0f) << c.why;
    }
}

TEST (ModulatedDelayLine, DelayIsLimitedToTheBuffer)
{
    // A delay held at length and a delay below 0 both read the sample written `length` samples
    // earlier, which is what a delay of 0 gives.
    const std::vector<float> expected = { 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    struct Case { float centre; float stored; const char* why; };
    // The extra sample is added before the limit: 1000 becomes 1001 and is held at 4, while -5
    // becomes -4 and is stored as it is. A delay of 0 finds the entry about to be overwritten,
    // because the line reads before it writes.
    const Case cases[] = {
        { 1000.0f, 4.0f, "above length: held at length" },
        { 3.0f, 4.0f, "exactly length" },
        { -1.0f, 0.0f, "delay 0" },
        { -5.0f, -4.0f, "negative delay stored, read as 0" },
    };
    for (const auto& c : cases)
    {
        DSPModule_ModulatedDelayLine line;
        line.setModulationCentre (c.centre);
        line.setLength (4);
        EXPECT_EQ (run (line, ramp (12)), expected) << c.why;
        EXPECT_EQ (line.delaySamples, c.stored) << c.why;
    }
}

TEST (ModulatedDelayLine, NaNDelayStaysInsideTheBuffer)
{
    DSPModule_ModulatedDelayLine line;
    // Ordered comparisons with NaN are false, so an upper limit alone need not catch it, and the
    // read position must still land inside the four entries.
    line.setModulationCentre (std::numeric_limits<float>::quiet_NaN());
    line.setLength (4);
    EXPECT_EQ (run (line, ramp (6)), (std::vector<float> { 0, 0, 0, 0, 1, 2 })) << "reads as a delay of 0";
}

TEST (ModulatedDelayLine, DryMixPassesTheInputExactly)
{
    DSPModule_ModulatedDelayLine line;
    line.setModulationDepth (6.0f);
    line.setModulationRate (0.013f);
    line.setLength (30);
    // Fills the buffer with non-zero history first; otherwise a wet part that leaked into the dry
    // mix would go unnoticed.
    run (line, ramp (45));
    line.setMix (0.0f);
    const std::vector<float> input = { 0.1f, -0.7f, 3.25f, 1e-7f, -2.0f };
    EXPECT_EQ (run (line, input), input);
}

TEST (ModulatedDelayLine, LfoUpdatesAtWritePositionsThatAreMultiplesOfTen)
{
    // Length 25: updates at positions 0, 10, 20, then 0 again five samples after 20. A sentinel
    // delay set before each sample survives wherever no update happens.
    DSPModule_ModulatedDelayLine line;
    line.setModulationCentre (2.0f);
    line.setLength (25);
    std::vector<int> updatedAt;
    for (int n = 0; n < 42; ++n)
    {
        // The sentinel survives because setDelay has no lower limit, and it cannot be mistaken for
        // the 3 samples that an update stores.
        line.setDelay (-7.0f);
        line.processSample (0.0f);
        if (line.delaySamples != -7.0f)
        {
            EXPECT_EQ (line.delaySamples, 3.0f);
            updatedAt.push_back (n);
        }
    }
    // Sample 25 is write position 0 again and sample 35 is position 10; the next update, at sample
    // 45, lies past the 42 samples run.
    EXPECT_EQ (updatedAt, (std::vector<int> { 0, 10, 20, 25, 35 }));
}

TEST (ModulatedDelayLine, LfoSweepsAroundTheCentre)
{
    // Depth 4 around centre 10 at 1/40 cycle per sample: sampled at 0, 1/4, 1/2 and 3/4 cycle.
    DSPModule_ModulatedDelayLine line;
    line.setModulationCentre (10.0f);
    line.setModulationDepth (4.0f);
    line.setModulationRate (0.025f);
    line.setLength (1000);
    struct Case { int samples; float delay; const char* why; };
    // The counts are running totals, since done carries over from row to row. Sample 11 is written
    // at position 10, where an update sees ten steps of 0.025, a phase of 0.25: 10 + 1 + 4 / 2 =
    // 13.
    const Case cases[] = {
        { 1, 11.0f, "phase 0: centre + 1" },
        { 11, 13.0f, "a quarter cycle: half the depth above" },
        { 21, 11.0f, "half a cycle: back at centre + 1" },
        { 31, 9.0f, "three quarters: half the depth below" },
    };
    int done = 0;
    for (const auto& c : cases)
    {
        for (; done < c.samples; ++done)
            line.processSample (0.0f);
        EXPECT_NEAR (line.delaySamples, c.delay, 2e-5f) << c.why;
    }
}

TEST (ModulatedDelayLine, PhaseWrapsOncePerSample)
{
    struct Case { float step; std::vector<float> phases; const char* why; };
    // One is subtracted at most once per sample: 0.9 + 0.3 = 1.2 becomes 0.2, but with a step of
    // 1.5 the phase goes from 1.0 to 2.5 and stays at 1.5.
    const Case cases[] = {
        { 0.3f, { 0.3f, 0.6f, 0.9f, 0.2f, 0.5f }, "steps of 0.3 wrap past 1" },
        { 1.5f, { 0.5f, 1.0f, 1.5f }, "a step of 1 or more is reduced only once" },
    };
    for (const auto& c : cases)
    {
        DSPModule_ModulatedDelayLine line;
        line.setLength (10);
        line.setModulationRate (c.step);
        EXPECT_EQ (line.modPhase, 0.0f);
        for (size_t k = 0; k < c.phases.size(); ++k)
        {
            line.processSample (0.0f);
            EXPECT_FLOAT_EQ (line.modPhase, c.phases[k]) << c.why << ", sample " << k;
        }
    }
}

} // namespace

// repeatSample stands for n calls of processSample with one constant input once the line reads
// only a run of that input: same returned value, buffer, write position, phase and delay. The
// phase moves a binade at a time there, so the steps include ties, tiny and large ones, and the
// lengths wraps and partial stretches of 10.
TEST (DelayLine, RepeatSampleEqualsPerSampleProcessing)
{
    struct Case { float step, phase, x, mix; int length, writeIndex, n; const char* why; };
    // In [0.5, 1) neighbouring floats lie 2^-24, about 5.96e-8, apart. From 0.75 a step of 1.5
    // such units falls midway between two floats and rounds to the even one, 2 units on; a step of
    // half a unit rounds back, so the phase never moves.
    const Case cases[] = {
        { 5.0f / 44100.0f, 0.0f, 0.0f, 0.0f, 4410, 0, 44100, "the vibrato's 5 Hz from rest, many wraps of phase and buffer" },
        { static_cast<float> (6.25 / 48000.0), 0.73f, -0.0f, 0.66f, 4000, 3993, 30011, "-0.0 in, 6.25 Hz at 48 kHz" },
        { 0.3f, 0.9f, 1.0e-3f, 0.25f, 500, 17, 1003, "0.3 per sample: 0.9, 0.2, ..." },
        { 1.5f * 5.9604645e-08f, 0.75f, 0.0f, 0.5f, 400, 5, 5000, "step 1.5 ulp of [0.5, 1): every step a tie" },
        { 0.5f * 5.9604645e-08f, 0.75f, 0.0f, 0.5f, 400, 5, 2000, "step half an ulp: a tie that rounds to even" },
        { 1.0e-12f, 0.5f, 0.0f, 0.5f, 400, 0, 3000, "below 2^-29: single steps" },
        { 0.999f, 0.001f, 0.0f, 0.1f, 400, 9, 777, "almost a whole cycle per sample" },
        { 0.0f, 0.25f, 0.0f, 0.3f, 400, 1, 999, "standing still" },
    };
    for (const auto& c : cases)
    {
        DSPModule_ModulatedDelayLine a, b;
        for (auto* line : { &a, &b })
        {
            line->setLength (c.length);
            line->setModulationDepth (20.0f);
            line->setModulationCentre (50.0f);
            line->setModulationRate (c.step);
            line->setMix (c.mix);
            // Some history, then a run of x long enough for the sweep.
            for (int i = 0; i < c.writeIndex + c.length; ++i)
                line->processSample (i < c.length / 3 ? static_cast<float> (i % 7) * 0.1f : c.x);
            // Set after the warm-up, which has moved the phase itself. The warm-up's writeIndex +
            // length samples also leave the write position at the row's writeIndex.
            line->modPhase = c.phase;
        }
        // Checks the precondition of repeatSample. The sweep reaches back 50 + 10 + 1 = 61 samples
        // at most, and the run of x written above is longer; b has had the same input, so the
        // answer holds for it too.
        ASSERT_TRUE (a.canRepeatSample (c.x)) << c.why;
        std::vector<float> perSample;
        for (int i = 0; i < c.n; ++i)
            perSample.push_back (a.processSample (c.x));
        const float repeated = b.repeatSample (c.x, c.n);
        // One returned value stands for all n outputs, so each of them is compared with it. memcmp
        // also tells -0.0 from 0.0, which == would not.
        for (int i = 0; i < c.n; ++i)
            ASSERT_EQ (std::memcmp (&perSample[static_cast<size_t> (i)], &repeated, sizeof (float)), 0) << c.why << " at " << i;
        EXPECT_EQ (std::memcmp (&a.modPhase, &b.modPhase, sizeof (float)), 0) << c.why << ": " << a.modPhase << " " << b.modPhase;
        EXPECT_EQ (std::memcmp (&a.delaySamples, &b.delaySamples, sizeof (float)), 0) << c.why;
        EXPECT_EQ (a.writeIndex, b.writeIndex) << c.why;
        EXPECT_EQ (a.runLength, b.runLength) << c.why;
        EXPECT_EQ (std::memcmp (a.buffer.get(), b.buffer.get(), sizeof (float) * static_cast<size_t> (c.length)), 0) << c.why;
    }
}

// The phase shortcut alone, over many random phases and steps: n rounded steps one by one against
// repeatSample's binade steps.
TEST (DelayLine, RepeatSamplePhaseMatchesStepByStepOverRandomSteps)
{
    std::uint32_t rng = 12345u;
    // Unsigned arithmetic wraps modulo 2^32 by definition. The upper 24 bits divided by 2^24 give
    // a value in [0, 1) that a float holds exactly, so the phase below cannot round up to 1.
    auto uniform = [&rng] { rng = rng * 1664525u + 1013904223u; return static_cast<double> (rng >> 8) / 16777216.0; };
    for (int trial = 0; trial < 300; ++trial)
    {
        const auto step = static_cast<float> (std::pow (10.0, -1.0 - 7.0 * uniform()));   // 1e-8 .. 0.1
        const auto phase = static_cast<float> (uniform());
        const int n = 1 + static_cast<int> (uniform() * 20000.0);
        // New lines hold nothing but zeros, so an input of 0 needs no warm-up; the longest delay,
        // 20 + 2 + 1 = 23, stays well inside the 64 samples.
        DSPModule_ModulatedDelayLine a, b;
        for (auto* line : { &a, &b })
        {
            line->setLength (64);
            line->setModulationDepth (4.0f);
            line->setModulationCentre (20.0f);
            line->setModulationRate (step);
            line->modPhase = phase;
        }
        for (int i = 0; i < n; ++i)
            a.processSample (0.0f);
        b.repeatSample (0.0f, n);
        ASSERT_EQ (std::memcmp (&a.modPhase, &b.modPhase, sizeof (float)), 0)
            << "step " << step << " phase " << phase << " n " << n << ": " << a.modPhase << " vs " << b.modPhase;
        // The delay was set from the phase at the last write position divisible by ten, so this
        // also checks the phase at a point before the end.
        ASSERT_EQ (std::memcmp (&a.delaySamples, &b.delaySamples, sizeof (float)), 0) << "step " << step << " n " << n;
    }
}
