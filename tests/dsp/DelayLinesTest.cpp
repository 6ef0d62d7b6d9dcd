#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/dsp/DelayLines.h"

namespace
{

std::vector<float> run (DSPModule_ModulatedDelayLine& line, const std::vector<float>& input)
{
    std::vector<float> out;
    for (float x : input)
        out.push_back (line.processSample (x));
    return out;
}

std::vector<float> impulse (int n)
{
    std::vector<float> v (static_cast<size_t> (n), 0.0f);
    v[0] = 1.0f;
    return v;
}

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
    line.setModulationDepth (20.0f);
    EXPECT_EQ (line.modCentre, 10.0f) << "sweep between 1 and 21 samples";
    line.setModulationDepth (40.0f);
    EXPECT_EQ (line.modDepth, 40.0f);
    EXPECT_EQ (line.modCentre, 10.0f) << "a non-zero centre is left alone";
}

TEST (ModulatedDelayLine, StandingLfoDelaysByCentrePlusOne)
{
    struct Case { float centre; float depth; std::vector<float> expected; const char* why; };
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
        line.setDelay (-7.0f);
        line.processSample (0.0f);
        if (line.delaySamples != -7.0f)
        {
            EXPECT_EQ (line.delaySamples, 3.0f);
            updatedAt.push_back (n);
        }
    }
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
