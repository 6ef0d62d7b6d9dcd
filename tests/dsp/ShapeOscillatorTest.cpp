/*
 * Drives a phase-accumulating oscillator sample by sample and checks the step derived from rate
 * and frequency, the value read from the shape, and the wrap that keeps the phase in [0, 1). Each
 * sample is read at the current phase, which then moves by the step, so a test that wants the read
 * position must look before asking for the sample. Tests set and inspect the oscillator's fields
 * directly, which lets them start at awkward phases or use steps no ordinary frequency gives. A
 * shape is asked for its value directly until it is given a sample rate; the tests of table reads
 * set one first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "engine/dsp/OscillatorShapes.h"
#include "engine/dsp/ShapeOscillator.h"

namespace
{

static_assert (! std::is_polymorphic_v<ShapeOscillator>, "a plain structure without a virtual table");

/** A shape whose value is its phase: the output shows where the oscillator read. */
struct RampShape : OscillatorShape_Base
{
    float getValueAtPhase (float phase) override { return phase; }
};

TEST (ShapeOscillator, IncrementIsTheReciprocalOfSamplesPerCycle)
{
    struct Case { int rate; double hz; double samplesPerCycle; double increment; const char* why; };
    const Case cases[] = {
        { 44100,   441.0, 100.0, 0.01, "441 Hz at 44.1 kHz: a hundredth of a cycle per sample" },
        { 44100, 44100.0,   1.0, 1.0,  "a frequency equal to the rate: one cycle per sample" },
        { 48000,     0.0, std::numeric_limits<double>::infinity(), 0.0, "frequency 0: the phase holds" },
    };
    // Each setter has to derive both values again from the stored rate and frequency, so the order
    // of the calls must not matter. The results compare exactly: 44100 / 441 is 100 and its
    // reciprocal rounds to the double 0.01, while 48000 / 0 is infinity, whose reciprocal is 0.
    for (const auto& c : cases)
    {
        ShapeOscillator rateFirst, frequencyFirst;
        rateFirst.setSampleRate (c.rate);
        rateFirst.setFrequency (c.hz);
        frequencyFirst.setFrequency (c.hz);
        frequencyFirst.setSampleRate (c.rate);
        for (const ShapeOscillator* o : { &rateFirst, &frequencyFirst })
        {
            EXPECT_EQ (o->samplesPerCycle, c.samplesPerCycle) << c.why;
            EXPECT_EQ (o->phaseIncrement, c.increment) << c.why;
        }
    }
}

TEST (ShapeOscillator, ConstructedStateIsFinite)
{
    ShapeOscillator o;
    EXPECT_EQ (o.sampleRate, 44100);
    EXPECT_EQ (o.phase, 0.0);
    EXPECT_EQ (o.shape, nullptr);
    // No frequency has been set yet, so only finiteness is required here, not a particular step.
    o.setSampleRate (48000);
    EXPECT_TRUE (std::isfinite (o.samplesPerCycle)) << "a rate before the first frequency stays finite";
    EXPECT_TRUE (std::isfinite (o.phaseIncrement));
}

TEST (ShapeOscillator, WithoutAShapeGivesSilenceAndAdvances)
{
    ShapeOscillator o;
    o.setFrequency (441.0);
    EXPECT_EQ (o.getNextSample(), 0.0f);
    // The default rate of 44100 makes 441 Hz a step of 0.01, and a missing shape must not stop the
    // phase.
    EXPECT_EQ (o.phase, 0.01);
}

TEST (ShapeOscillator, AShapeWithoutATableIsAskedAtTheFloatPhase)
{
    RampShape ramp;
    ShapeOscillator o;
    o.shape = &ramp;
    o.setFrequency (441.0);
    // The reference adds and wraps in double just as the oscillator does and narrows only for the
    // comparison. Computing n * 0.01 instead would round differently and break the exact match.
    // The 250 samples cover two and a half cycles, so the wrap is crossed twice.
    double phase = 0.0;
    for (int n = 0; n < 250; ++n)
    {
        EXPECT_EQ (o.getNextSample(), static_cast<float> (phase)) << "sample " << n;
        phase += 0.01;
        if (phase >= 1.0)
            phase -= 1.0;
    }
}

// The table read is the same interpolation lookupValue makes at the single-precision phase.
TEST (ShapeOscillator, TableReadMatchesTheShapesLookup)
{
    OscillatorShape_OddHarmonics shape;
    shape.setSampleRate (44100);
    ShapeOscillator o;
    o.shape = &shape;
    o.setFrequency (440.7);
    for (int n = 0; n < 5000; ++n)
    {
        // Taken before the call below, which moves the phase on.
        const auto p = static_cast<float> (o.phase);
        ASSERT_EQ (o.getNextSample(), shape.lookupValue (p)) << "sample " << n;
    }
}

TEST (ShapeOscillator, TablePositionStepsByEightPointEightOne)
{
    RampShape ramp;
    ramp.setSampleRate (44100);
    ShapeOscillator o;
    o.shape = &ramp;
    o.setFrequency (441.0);
    for (int n = 0; n < 300; ++n)
    {
        // A step of 0.01 over 881 table intervals is 8.81 entries, so sample 1 reads at 8.81 and
        // expects 0.01. The tolerance is far below one entry, 1/881 or about 0.0011, so a read
        // that is one entry off fails.
        const double expected = std::fmod (n * 8.81, 881.0) / 881.0;
        EXPECT_NEAR (o.getNextSample(), expected, 1e-4) << "sample " << n;
    }
}

// A double phase within 2^-25 below 1 rounds to 1.0f; the read stops at the last entry (the value
// at phase 0) and never goes past the table.
TEST (ShapeOscillator, PhaseJustBelowOneReadsTheLastEntry)
{
    RampShape ramp;
    ramp.setSampleRate (44100);
    ramp.table[0] = -1.0f;              // marks where phase 0 reads from entry 0
    ramp.table[ramp.tableSize] = 0.5f;  // marks the last entry
    struct Case { double phase; float expected; const char* why; };
    // Floats just below 1 are 2^-24 apart, so 1 - 2^-26 lies nearer to 1 than to the next float
    // down and becomes 1.0f when narrowed.
    const Case cases[] = {
        { std::nextafter (1.0, 0.0), 0.5f, "the largest double below 1" },
        { 1.0 - 0x1p-26,             0.5f, "rounds up to 1.0f" },
        { 0.0,                       -1.0f, "phase 0 reads entry 0" },
    };
    for (const auto& c : cases)
    {
        ShapeOscillator o;
        o.shape = &ramp;
        o.setFrequency (441.0);
        o.phase = c.phase;
        EXPECT_EQ (o.getNextSample(), c.expected) << c.why;
        EXPECT_TRUE (o.phase >= 0.0 && o.phase < 1.0) << c.why;
    }
}

TEST (ShapeOscillator, PhaseStaysInTheCycleForAnyIncrement)
{
    struct Case { double startPhase; double increment; const char* why; };
    const Case cases[] = {
        { 0.0,   0.3,        "ordinary increment" },
        { 0.0,   0.99999999, "just below one cycle" },
        { 0.25,  1.0,        "one whole cycle per sample" },
        { 0.5,   7.25,       "several cycles per sample (frequency above the rate)" },
        { 0.0,  -0.3,        "negative increment" },
        { 0.1,  -2.75,       "several negative cycles" },
        { 0.0,  -1e-20,      "a tiny negative step that would round up to exactly 1" },
        { 0.0,   1e9 + 0.1,  "a huge increment" },
    };
    for (const auto& c : cases)
    {
        RampShape ramp;
        ramp.setSampleRate (44100);
        ShapeOscillator o;
        o.shape = &ramp;
        o.phase = c.startPhase;
        // Set directly rather than through setFrequency, so the wrap is tested alone. One
        // subtraction is not enough: 0.5 + 7.25 = 7.75 must become 0.75, and 0.1 - 2.75 = -2.65
        // must become 0.35. Adding 1 to -1e-20 gives exactly 1.0 in double, which is outside the
        // range.
        o.phaseIncrement = c.increment;
        for (int n = 0; n < 1000; ++n)
        {
            const float sample = o.getNextSample();
            ASSERT_TRUE (o.phase >= 0.0 && o.phase < 1.0) << c.why << ", sample " << n << ", phase " << o.phase;
            ASSERT_TRUE (sample >= 0.0f && sample < 1.0f) << c.why;
        }
    }
}

TEST (ShapeOscillator, FrequencyZeroHoldsTheValue)
{
    OscillatorShape_OddHarmonics shape;
    shape.setSampleRate (44100);
    ShapeOscillator o;
    o.shape = &shape;
    o.phase = 0.3;
    o.setFrequency (0.0);
    const float held = o.getNextSample();
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ (o.getNextSample(), held);
    // Adding a step of 0 leaves the double untouched, so exact equality is right.
    EXPECT_EQ (o.phase, 0.3);
}

TEST (ShapeOscillator, SettersKeepThePhase)
{
    ShapeOscillator o;
    o.phase = 0.625;
    o.setFrequency (1000.0);
    o.setSampleRate (96000);
    // Only the step may change; a phase reset here would make the waveform jump at each change of
    // frequency.
    EXPECT_EQ (o.phase, 0.625);
}

} // namespace
