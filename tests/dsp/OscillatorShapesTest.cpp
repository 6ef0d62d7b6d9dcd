/*
 * Checks how a shape turns its sample rate into a table of one cycle, how lookupValue wraps a
 * phase and interpolates in that table, and what the sine and the harmonic shape put there.
 * setSampleRate fixes the size and fills the entries; without a table a lookup evaluates the shape
 * directly. The jittered sine takes its pure values from sharedPureSine, which exists before the
 * tests run. Several tests rely on exact rounding, so the precision of each step matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/dsp/OscillatorShapes.h"
#include "engine/dsp/RandomSource.h"

namespace
{

// A memberwise copy would leave two shapes owning one table.
static_assert (! std::is_copy_constructible_v<OscillatorShape_Base>, "a shape owns its table");
static_assert (! std::is_copy_assignable_v<OscillatorShape_Sine>, "a shape owns its table");
static_assert (! std::is_copy_constructible_v<OscillatorShape_OddHarmonics>, "a shape owns its table");
static_assert (! std::has_virtual_destructor_v<OscillatorShape_Base>);

// Copying the bytes is the well-defined way to read a float's bits; a pointer cast would break the
// aliasing rules.
std::uint32_t bitsOf (float f)
{
    std::uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return bits;
}

/** A shape whose value is its phase: shows where each entry was sampled. */
struct RampShape : OscillatorShape_Base
{
    float getValueAtPhase (float phase) override { return phase; }
};

TEST (OscillatorShapes, SinglePrecisionConstantBits)
{
    // These are the floats nearest 0.02 and 0.005. The first lies slightly below 0.02, which
    // decides the table sizes tested next.
    EXPECT_EQ (bitsOf (OscillatorShape_Base::tableStepsPerHz), 0x3ca3d70au);
    EXPECT_EQ (bitsOf (OscillatorShape_Sine::jitterDepth), 0x3ba3d70au);
}

TEST (OscillatorShapes, TableSizePerRate)
{
    struct Case { std::int32_t rate; std::int32_t tableSize; bool hasTable; const char* why; };
    // The size is the rate times the step factor, cut to a whole number: 44100 gives 881.99998,
    // hence 881. The product needs more than single precision, where it would round to 882, and
    // where rate 50 would reach 1 and get a table.
    const Case cases[] = {
        {  44100,  881, true,  "one step less than rate / 50 (the factor lies below 0.02)" },
        {  48000,  959, true,  "48 kHz" },
        {  96000, 1919, true,  "96 kHz" },
        { 192000, 3839, true,  "the shared sine's rate" },
        {     51,    1, true,  "the lowest rate with one whole step" },
        {     50,    0, false, "below one step: no table" },
        {      0,    0, false, "no rate: no table" },
        { -44100,    0, false, "a negative rate: no table" },
    };
    for (const auto& c : cases)
    {
        // A new shape per case keeps a table from an earlier rate out of the next result.
        RampShape shape;
        shape.setSampleRate (c.rate);
        EXPECT_EQ (shape.sampleRate, c.rate) << c.why;
        EXPECT_EQ (shape.tableSize, c.tableSize) << c.why;
        EXPECT_EQ (shape.table != nullptr, c.hasTable) << c.why;
        if (shape.table != nullptr)
        {
            EXPECT_EQ (shape.table[shape.tableSize], 0.0f) << c.why << ": the last entry is the value at phase 0";
        }
        // Without a table every read computes the shape; with one, no read leaves its entries.
        for (float phase : { 0.0f, 0.5f, 0.99999994f, -1e-9f, 7.75f })
            EXPECT_TRUE (std::isfinite (shape.lookupValue (phase))) << c.why;
    }
}

TEST (OscillatorShapes, EntriesLieAtAccumulatedSinglePrecisionSteps)
{
    RampShape shape;
    shape.setSampleRate (44100);
    EXPECT_EQ (shape.table[0], 0.0f);
    // Reading a ramp back from the table reveals the phase at which each entry was sampled.
    EXPECT_EQ (shape.table[1], 1.0f / 881.0f) << "the step is the float nearest 1 / tableSize";
    EXPECT_NEAR (shape.table[1], 0.00113507384, 1e-11);

    shape.setSampleRate (192000);
    EXPECT_NEAR (shape.table[1], 0.000260484492, 1e-12);
    // Adding the rounded step 3838 times ends about an eighth of a step early. Computing each
    // phase as i / tableSize would be more even, but would fail here and alter the stored shapes.
    EXPECT_NEAR (shape.table[3838], 0.999706268, 1e-9) << "drifted from 3838 / 3839 = 0.999739515";
    EXPECT_EQ (shape.table[3839], 0.0f);
}

TEST (OscillatorShapes, SharedSineTable)
{
    ASSERT_NE (sharedPureSine.table, nullptr) << "built during static initialisation";
    EXPECT_EQ (sharedPureSine.sampleRate, 192000);
    EXPECT_EQ (sharedPureSine.tableSize, 3839);
    EXPECT_EQ (sharedPureSine.table[0], 0.0f);
    EXPECT_EQ (sharedPureSine.table[3839], 0.0f);
}

TEST (OscillatorShapes, LookupOnTheSharedSine)
{
    const float* table = sharedPureSine.table;
    // Phase 0.25 falls at 0.25 * 3839 = 959.75. The interpolation is done in double and narrowed
    // once, as the zero tolerance below requires.
    const auto threeQuartersTo960 = static_cast<float> (
        static_cast<double> (table[959]) + (static_cast<double> (table[960]) - table[959]) * 0.75);

    struct Case { float phase; float expected; float tolerance; const char* why; };
    const Case cases[] = {
        {  0.25f, threeQuartersTo960,               0.0f,   "three quarters from entry 959 to 960" },
        {  0.25f, 0.99999978f,                      1e-7f,  "about 0.99999978" },
        {  0.5f,  6.2e-5f,                          1e-6f,  "not 0: the entries lie at accumulated phases" },
        { -0.25f, sharedPureSine.lookupValue (0.75f), 0.0f, "a negative phase wraps: -0.25 reads as 0.75" },
        {  2.5f,  sharedPureSine.lookupValue (0.5f),  0.0f, "whole cycles are dropped" },
        {  1.0f,  table[0],                         0.0f,   "phase 1 reads entry 0" },
        { -1e-9f, table[0],                         0.0f,   "a tiny negative phase wraps to 0, not past the end" },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (sharedPureSine.lookupValue (c.phase), c.expected, c.tolerance) << "phase " << c.phase << ": " << c.why;
}

TEST (OscillatorShapes, LookupWithoutATableWrapsAndComputes)
{
    RampShape shape;
    ASSERT_EQ (shape.table, nullptr);
    struct Case { float phase; float expected; const char* why; };
    // Wrapping must stay below 1. Adding 1 to -1e-9 rounds to exactly 1.0 in single precision,
    // which would select the closing entry and leave no neighbour to interpolate towards, so it is
    // turned into 0.
    const Case cases[] = {
        {  0.3f,   0.3f,          "inside the cycle" },
        { -0.25f,  0.75f,         "negative phases wrap up by one cycle" },
        {  2.5f,   0.5f,          "whole cycles are dropped" },
        { -3.0f,   0.0f,          "a negative whole cycle is phase 0" },
        { -1e-9f,  0.0f,          "a sum that rounds to 1.0 becomes 0" },
        { -1e-7f,  1.0f - 1e-7f,  "a small negative phase still wraps just below 1" },
    };
    for (const auto& c : cases)
    {
        const float p = shape.lookupValue (c.phase);
        EXPECT_FLOAT_EQ (p, c.expected) << "phase " << c.phase << ": " << c.why;
        EXPECT_TRUE (p >= 0.0f && p < 1.0f) << c.why;
    }
}

TEST (OscillatorShapes, SameRateKeepsTheFrozenJitterAndAnotherRebuildsIt)
{
    OscillatorShape_Sine shape;
    shape.setSampleRate (44100);
    const float* firstTable = shape.table;
    // Copies the contents as well, because an equal pointer alone would not reveal a table
    // refilled in place.
    const std::vector<float> first (shape.table, shape.table + shape.tableSize + 1);

    shape.setSampleRate (44100);
    EXPECT_EQ (shape.table, firstTable) << "same rate: the table is not rebuilt";
    EXPECT_EQ (std::vector<float> (shape.table, shape.table + shape.tableSize + 1), first) << "the jitter is unchanged";

    // The detour through another rate is what forces the rebuild, since asking for 44100 again
    // would change nothing.
    shape.setSampleRate (48000);
    EXPECT_EQ (shape.tableSize, 959);
    shape.setSampleRate (44100);
    EXPECT_NE (std::vector<float> (shape.table, shape.table + shape.tableSize + 1), first) << "a rebuild draws new jitter";
}

// One draw per entry, the last entry included: it is evaluated anew, not copied from entry 0.
TEST (OscillatorShapes, SineTableDrawsOncePerEntry)
{
    float afterTable = 0.0f;
    std::thread ([&] {
        OscillatorShape_Sine shape;
        shape.setSampleRate (44100);
        // The next draw on this thread shows how many the table build consumed.
        afterTable = randomUnit();
    }).join();

    std::vector<float> fresh;
    std::thread ([&] { for (int i = 0; i < 883; ++i) fresh.push_back (randomUnit()); }).join();
    // Index 882 is the 883rd draw. Had the closing entry been copied from entry 0, the build would
    // have used 881 draws and this value would equal fresh[881].
    EXPECT_EQ (afterTable, fresh[882]) << "882 entries took 882 draws";
}

// Each entry is the shared sine at the entry's phase, lowered by at most 0.5 %.
TEST (OscillatorShapes, SineJitterOnlyLowersTheLevel)
{
    OscillatorShape_Sine shape;
    EXPECT_EQ (shape.getValueAtPhase (0.0f), 0.0f);
    shape.setSampleRate (44100);

    const float step = 1.0f / 881.0f;
    float phase = 0.0f;
    // Repeats the single precision accumulation of the table build. With i * step the phases would
    // drift apart and the ratios would no longer isolate the jitter.
    for (int i = 0; i < shape.tableSize; ++i, phase = phase + step)
    {
        const double pure = sharedPureSine.lookupValue (phase);
        const double entry = shape.table[i];
        // At a zero crossing the ratio would be 0 / 0, so the entry is compared directly.
        if (pure == 0.0)
        {
            EXPECT_EQ (entry, 0.0) << "entry " << i;
            continue;
        }
        // Dividing by the pure value makes the limits valid for the negative half cycle too. The
        // 1e-7 leaves room for float rounding.
        EXPECT_LE (entry / pure, 1.0 + 1e-7) << "entry " << i;
        EXPECT_GE (entry / pure, 0.995 - 1e-7) << "entry " << i;
    }
    EXPECT_EQ (shape.table[shape.tableSize], 0.0f);
}

TEST (OscillatorShapes, OddHarmonicsMatchesItsWeightsAndSigns)
{
    OscillatorShape_OddHarmonics shape;
    EXPECT_EQ (shape.getValueAtPhase (0.0f), 0.0f);

    // A flipped sign or a wrong weight moves the sum by at least 2 / 225; the table's
    // interpolation and its drifted sampling points account for far less.
    for (float phase : { 0.05f, 0.13f, 0.25f, 0.407f, 0.5f, 0.593f, 0.77f, 0.9f })
    {
        double reference = 0.0;
        // Harmonics 2 to 15 take part, even ones included, each weighted 1 / i², with a minus sign
        // for 3, 7, 11 and 15. At phase 0.25 the sine of harmonic 3 is -1, so its term is +1/9,
        // and the odd terms add up.
        for (int i = 2; i <= 15; ++i)
            reference += (i % 4 == 3 ? -1.0 : 1.0) / (i * i) * std::sin (2.0 * M_PI * i * phase);
        EXPECT_NEAR (shape.getValueAtPhase (phase), reference, 3e-4) << "phase " << phase;
    }
}

TEST (OscillatorShapes, OddHarmonicsTablePeaks)
{
    OscillatorShape_OddHarmonics shape;
    shape.setSampleRate (44100);
    int highest = 0, lowest = 0;
    for (int i = 0; i <= shape.tableSize; ++i)
    {
        EXPECT_LE (std::abs (shape.table[i]), 0.3475f) << "entry " << i;
        if (shape.table[i] > shape.table[highest]) highest = i;
        if (shape.table[i] < shape.table[lowest]) lowest = i;
    }
    EXPECT_NEAR (shape.table[highest], 0.347f, 1e-3f);
    EXPECT_NEAR (shape.table[lowest], -0.347f, 1e-3f);
    // Peak and trough mirror each other around phase 0.5, as in any sum of sines. The tolerance of
    // 0.005 is about four entries.
    EXPECT_NEAR (highest / 881.0, 0.593, 0.005) << "peak near phase 0.593";
    EXPECT_NEAR (lowest / 881.0, 0.407, 0.005) << "trough near phase 0.407";
}

} // namespace
