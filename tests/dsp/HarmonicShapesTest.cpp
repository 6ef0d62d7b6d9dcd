/*
 * Checks the triangle, sawtooth and organ sine shapes, first by evaluating single phases and then
 * through the tables that setSampleRate builds. The triangles and the sawtooth give repeatable
 * values, while an organ sine draws a random number and advances a filter on each evaluation,
 * table entries included. Its exact values therefore depend on the calls made before, and are
 * checked on fresh threads whose random sources start alike.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "engine/dsp/HarmonicShapes.h"
#include "engine/dsp/RandomSource.h"

namespace
{

TEST (TriangleShape, ValuesAcrossTheCycle)
{
    OscillatorShape_Triangle triangle;
    EXPECT_EQ (triangle.clipper.threshold, 0.89999997615814208984375f);

    struct Case { float phase; float value; float tolerance; const char* why; };
    // The value is a triangle of height 1 passed through the clipper, which leaves 0.5 untouched
    // and bends 1 to 0.95. Phase 1.125 loses its whole cycle, but a negative phase stays in the
    // rising segment: 4 * -0.1 = -0.4.
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, "starts at 0" },
        { 0.125f, 0.5f, 0.0f, "rising segment, below the clipper's knee" },
        { 0.25f, 0.95f, 1e-6f, "peak bent by the clipper" },
        { 0.5f, 0.0f, 0.0f, "falling zero crossing" },
        { 0.625f, -0.5f, 0.0f, "falling segment" },
        { 0.75f, -0.95f, 1e-6f, "negative peak" },
        { 1.125f, 0.5f, 0.0f, "whole cycles are removed" },
        { -0.1f, -0.4f, 1e-7f, "negative phase is not wrapped: first segment, like 0.9" },
        { -0.5f, -0.95f, 1e-6f, "negative phase: 4q = -2 clipped, where 0.5 gives 0" },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (triangle.getValueAtPhase (c.phase), c.value, c.tolerance) << c.why << " (phase " << c.phase << ")";

    EXPECT_FLOAT_EQ (triangle.getValueAtPhase (-0.1f), triangle.getValueAtPhase (0.9f));
}

TEST (TriangleShape, Triangle2IsTheSignedClippedSquare)
{
    OscillatorShape_Triangle2 shape;
    EXPECT_EQ (shape.clipper.threshold, 0.9f);

    struct Case { float phase; float value; float tolerance; const char* why; };
    // The clipped triangle is squared with its sign restored, then clipped again: 0.95 * 0.95 =
    // 0.9025 already lies above the 0.9 threshold, which is why the peaks need a tolerance.
    const Case cases[] = {
        { 0.125f, 0.25f, 0.0f, "0.5 squared" },
        { 0.625f, -0.25f, 0.0f, "sign of the triangle kept" },
        { 0.25f, 0.9025f, 1e-5f, "0.95 squared bends slightly in the knee" },
        { 0.75f, -0.9025f, 1e-5f, "negative peak" },
        { 0.0f, 0.0f, 0.0f, "zero stays zero" },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (shape.getValueAtPhase (c.phase), c.value, c.tolerance) << c.why;
}

TEST (SawToothShape, WorkedValues)
{
    OscillatorShape_SawTooth saw;
    EXPECT_EQ (saw.getValueAtPhase (0.0f), 0.0f) << "every harmonic is 0 at phase 0";
    // The sum in the message is 1.7238, and half of it is 0.8619.
    EXPECT_NEAR (saw.getValueAtPhase (0.25f), 0.862f, 5e-4f) << "(1 + 1 - 1/3 + 1/5 - 1/7) / 2";
    EXPECT_NEAR (saw.getValueAtPhase (0.75f), -0.862f, 5e-4f) << "odd symmetry";
}

// Exposes the noise-free overtone sum.
struct OrganSineProbe : OscillatorShape_OrganSine
{
    using OscillatorShape_OrganSine::overtoneSum;
};

TEST (OrganSineShape, ConstructionAndNoiseFreeSum)
{
    OrganSineProbe organ;
    EXPECT_EQ (organ.overtoneRatio1, 4.0);
    EXPECT_EQ (organ.overtoneRatio2, 6.0);
    EXPECT_EQ (organ.overtoneLevel1, 0.03);
    EXPECT_EQ (organ.overtoneLevel2, 0.01);
    EXPECT_EQ (organ.clipper.threshold, 1.5f);
    EXPECT_EQ (organ.outputGain, 1.0f);
    EXPECT_EQ (organ.noiseFilter.q, 3.0);
    // Both factors are single precision values widened to double. Using a double 0.1 or a double 2
    // pi would miss this exact comparison.
    EXPECT_EQ (organ.noiseFilter.omega, static_cast<double> (0.1f) * 6.2831854820251465);

    // At a quarter cycle the ratios 4 and 6 have run 1 and 1.5 cycles, where a sine is 0, so the
    // fundamental alone remains.
    EXPECT_NEAR (organ.overtoneSum (0.25f), 1.0f, 1e-5f) << "the overtones are at zero crossings there";

    // The noise scales the sum and is not added to it, so a sum of 0 stays 0.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ (organ.getValueAtPhase (0.0f), 0.0f) << "phase 0 gives 0 whatever the noise, call " << i;
    for (int i = 0; i < 50; ++i)
        ASSERT_NEAR (organ.getValueAtPhase (0.25f), 1.0f, 0.01f) << "noise lowers or raises by a fraction of a percent";

    OscillatorShape_OrganSine2 organ2;
    EXPECT_EQ (organ2.clipper.threshold, 1.0f);
    EXPECT_EQ (organ2.outputGain, 1.5f);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ (organ2.getValueAtPhase (0.25f), 1.0f) << "raised near 1.5 and limited to exactly 1, call " << i;
}

// Runs fn on a new thread, where the random source is in its starting state. The join comes before
// the return, so the references captured by the lambda stay valid. The result type must be default
// constructible.
template <typename Fn>
auto onFreshThread (Fn fn)
{
    decltype (fn()) result;
    std::thread ([&] { result = fn(); }).join();
    return result;
}

TEST (OrganSineShape, NoiseFilterCarriesItsStateFromTheTableBuildIntoLaterCalls)
{
    // Every thread's random source starts from the same state, so a second fresh thread can
    // replay the draws: 2 for a table at 51 Hz (one step), then one per call.
    const int calls = 12;
    const auto values = onFreshThread ([&] {
        OrganSineProbe organ;
        // Rate 51 gives a table of one step plus the closing entry. Filling it takes two draws and
        // leaves the noise filter with a history.
        organ.setSampleRate (51);
        std::vector<float> v;
        for (int i = 0; i < calls; ++i)
            v.push_back (organ.getValueAtPhase (0.25f));
        return v;
    });
    const auto draws = onFreshThread ([&] {
        std::vector<float> v;
        for (int i = 0; i < calls + 2; ++i)
            v.push_back (randomUnit());
        return v;
    });

    // Supplies just the noise-free sum. Its own noise filter is not used.
    OrganSineProbe reference;
    const double d = static_cast<double> (reference.overtoneSum (0.25f));
    DSPModule_BandPassFilter filter;
    filter.setQ (3.0f);
    filter.setFrequency (0.1f);
    // The two outputs are dropped, but the calls are needed: they bring the filter to the state
    // the table build left behind. Without them each later value would be compared against the
    // wrong history.
    filter.processSample (draws[0]);
    filter.processSample (draws[1]);
    for (int i = 0; i < calls; ++i)
    {
        const double n = static_cast<double> (filter.processSample (draws[static_cast<size_t> (i) + 2]));
        // The match is exact, so the reference keeps the arithmetic in double and narrows once at
        // the end.
        EXPECT_EQ (values[static_cast<size_t> (i)], static_cast<float> ((1.0 - n * static_cast<double> (0.005f)) * d))
            << "call " << i;
    }
}

TEST (HarmonicShapes, TablesAreFiniteAndBounded)
{
    OscillatorShape_Triangle triangle;
    OscillatorShape_Triangle2 triangle2;
    OscillatorShape_SawTooth saw;
    OscillatorShape_OrganSine organ;
    OscillatorShape_OrganSine2 organ2;
    struct Case { OscillatorShape_Base* shape; float bound; const char* why; };
    const Case cases[] = {
        { &triangle, 0.95f, "triangle" },
        { &triangle2, 0.9025f, "triangle2" },
        { &saw, 1.02f, "sawtooth" },
        { &organ, 1.01f, "organ sine" },
        { &organ2, 1.0f, "organ sine 2" },
    };
    for (const auto& c : cases)
    {
        c.shape->setSampleRate (44100);
        ASSERT_EQ (c.shape->tableSize, 881) << c.why;
        // The range includes tableSize, since a table holds one closing entry more than its steps:
        // 882 entries here.
        for (int i = 0; i <= c.shape->tableSize; ++i)
        {
            const float v = c.shape->table[i];
            ASSERT_TRUE (std::isfinite (v)) << c.why << " entry " << i;
            ASSERT_LE (std::fabs (v), c.bound) << c.why << " entry " << i;
        }
        EXPECT_EQ (c.shape->table[0], 0.0f) << c.why << ": every shape starts at 0";
        EXPECT_EQ (c.shape->table[c.shape->tableSize], 0.0f) << c.why << ": the closing entry is phase 0 again";
    }
}

} // namespace
