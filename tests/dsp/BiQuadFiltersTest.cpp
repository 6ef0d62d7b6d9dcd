/*
 * Checks with GoogleTest how the biquad filters turn frequency and Q into omega and coefficients,
 * what they hold before a setter runs, and how processSample combines coefficients and history.
 * The tests read and write the filters' public fields directly, so they depend on the order in
 * which the history shifts. Exact comparisons mark results whose bits must not move; EXPECT_NEAR
 * serves rounded decimals and levels measured after settling. Each test builds its own filters and
 * so starts from fresh history.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

#include "engine/dsp/BiQuadFilters.h"

namespace
{

// Held by value, destroyed as the concrete class: no virtual destructor anywhere in the family.
static_assert (! std::has_virtual_destructor_v<DSPModule_BiQuadFilterBase>);
static_assert (! std::has_virtual_destructor_v<DSPModule_BandPassFilter>);

// Fixes a constant by its exact bits, not by the rounding of a decimal literal; memcpy avoids the
// aliasing breach a pointer cast would be.
double widenedFloatFromBits (std::uint32_t bits)
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return static_cast<double> (f);
}

const double piFromFloat = widenedFloatFromBits (0x40490fdb);    // 3.1415927410125732
const double twoPiFromFloat = widenedFloatFromBits (0x40c90fdb); // 6.2831854820251465

// Each output is divided by a0, so a0 = 0 counts as a failure although zero is itself finite.
bool coefficientsFinite (const DSPModule_BiQuadFilterBase& f)
{
    for (double v : { f.a0, f.a1, f.a2, f.b0, f.b1, f.b2, f.alpha, f.cosOmega, f.sinOmega })
        if (! std::isfinite (v))
            return false;
    return f.a0 != 0.0;
}

TEST (BiQuadFilters, ConstantsAreTheSinglePrecisionPiValuesWidened)
{
    EXPECT_EQ (piFromFloat, 3.1415927410125732);
    EXPECT_EQ (twoPiFromFloat, 6.2831854820251465);

    DSPModule_LowPassFilter untouched;
    EXPECT_EQ (untouched.omega, piFromFloat) << "an untouched low-pass sits at the float pi";

    DSPModule_LowPassFilter tuned;
    tuned.setFrequencyUnclamped (1.0f);
    EXPECT_EQ (tuned.omega, twoPiFromFloat) << "frequency 1.0 is one float 2 pi per sample";
}

TEST (BiQuadFilters, FrequencySettersClampOnlyAboveOne)
{
    // The expected omega is built in double from the same float, so equal bits can be asked for.
    // From 1.5 the clamped setter gives about 6.283, the unclamped one about 9.425.
    struct Case { bool clamped; float relative; double omega; const char* why; };
    const Case cases[] = {
        { true,   1.5f,  twoPiFromFloat,                                 "clamped to the rate itself" },
        { true,   1.0f,  twoPiFromFloat,                                 "1.0 is not changed" },
        { true,   0.75f, 0.75 * twoPiFromFloat,                          "above half the rate is not clamped" },
        { true,  -0.1f,  static_cast<double> (-0.1f) * twoPiFromFloat,   "no lower clamp" },
        { false,  1.5f,  1.5 * twoPiFromFloat,                           "unclamped keeps 1.5" },
        { false,  0.01f, static_cast<double> (0.01f) * twoPiFromFloat,   "the float is widened before the product" },
    };
    for (const auto& c : cases)
    {
        DSPModule_HighPassFilter f;
        if (c.clamped)
            f.setFrequency (c.relative);
        else
            f.setFrequencyUnclamped (c.relative);
        EXPECT_EQ (f.omega, c.omega) << c.why;
        EXPECT_EQ (f.cosOmega, std::cos (c.omega)) << c.why << ": coefficients recomputed at once";
        EXPECT_EQ (f.sinOmega, std::sin (c.omega)) << c.why;
    }
}

TEST (BiQuadFilters, UntouchedLowPassHasFiniteCoefficients)
{
    DSPModule_LowPassFilter f;
    EXPECT_EQ (f.q, 0.5);
    EXPECT_NEAR (f.sinOmega, -8.742278e-8, 1e-14) << "negative: the float pi lies above pi";
    EXPECT_EQ (f.alpha, f.sinOmega) << "Q 0.5 makes alpha = sinOmega / 1";
    EXPECT_NEAR (f.b0, 1.0, 1e-12);
    EXPECT_NEAR (f.b1, 2.0, 1e-12);
    EXPECT_EQ (f.b2, f.b0);
    // The tiny negative alpha shows on both sides of one: a0 = 1 - 8.742278e-8 and a2 = 1 +
    // 8.742278e-8.
    EXPECT_NEAR (f.a0, 0.99999991257722, 1e-14);
    EXPECT_NEAR (f.a1, 2.0, 1e-12);
    EXPECT_NEAR (f.a2, 1.00000008742278, 1e-14);
    EXPECT_TRUE (coefficientsFinite (f));
}

TEST (BiQuadFilters, EveryClassIsUsableBeforeAnySetter)
{
    DSPModule_HighPassFilter highPass;
    DSPModule_BandPassFilter bandPass;
    EXPECT_EQ (highPass.q, 0.5);
    EXPECT_TRUE (coefficientsFinite (highPass)) << "high-pass at the float pi";

    // The band-pass cannot start at the float pi like the others: its alpha takes sinh of a
    // multiple of omega / sinOmega, and there that quotient is about -3.6e7, while sinh overflows
    // a double from about 710.
    EXPECT_EQ (bandPass.q, 1.0) << "band filters start with one octave";
    EXPECT_TRUE (coefficientsFinite (bandPass)) << "the start centre keeps sinh and the division finite";

    // The chosen start centre is a quarter of the rate, exactly as setFrequency (0.25) tunes it.
    DSPModule_BandPassFilter quarter;
    quarter.setFrequency (0.25f);
    EXPECT_EQ (bandPass.omega, quarter.omega);
    EXPECT_EQ (bandPass.b0, quarter.b0);
    EXPECT_EQ (bandPass.a0, quarter.a0);
    EXPECT_EQ (bandPass.a1, quarter.a1);
    EXPECT_EQ (bandPass.a2, quarter.a2);
}

TEST (BiQuadFilters, BandPassCoefficientsAtOneTwentiethOfTheRate)
{
    DSPModule_BandPassFilter f;
    f.setFrequency (0.05f);
    f.setQ (1.0f);
    // Here alpha = sin(omega) * sinh(ln 2 / 2 * omega / sin(omega)), with omega about 0.31416:
    // 0.30902 * 0.35968 = 0.11115. That is b0; a0 is 1 + alpha, a2 is 1 - alpha and a1 is -2
    // cos(omega).
    EXPECT_NEAR (f.b0, 0.1111461207, 1e-10);
    EXPECT_EQ (f.b1, 0.0) << "exactly zero";
    EXPECT_EQ (f.b2, -f.b0);
    EXPECT_NEAR (f.a0, 1.1111461207, 1e-10);
    EXPECT_NEAR (f.a1, -1.9021130243, 1e-10);
    EXPECT_NEAR (f.a2, 0.8888538793, 1e-10);
}

TEST (BiQuadFilters, FirstOutputOfAnImpulseIsB0OverA0)
{
    DSPModule_LowPassFilter lowPass;
    DSPModule_HighPassFilter highPass;
    DSPModule_BandPassFilter bandPass;
    struct Case { DSPModule_BiQuadFilterBase* filter; const char* why; };
    const Case cases[] = { { &lowPass, "low-pass" }, { &highPass, "high-pass" }, { &bandPass, "band-pass" } };
    for (const auto& c : cases)
    {
        c.filter->setFrequency (0.1f);
        c.filter->setQ (0.9f);
        // The history is still zero, so b0 * 1 is the one product left in the sum before the
        // division.
        const float out = c.filter->processSample (1.0f); // through the virtual slot
        EXPECT_EQ (out, static_cast<float> (c.filter->b0 / c.filter->a0)) << c.why;
    }
}

// Values where double rounding makes the order of the sum visible: 2^53 + 1 rounds back to 2^53.
TEST (BiQuadFilters, SumsInTheFixedOrderThenDivides)
{
    const double big = 9007199254740992.0; // 2^53
    struct Case { double b0, b1, b2, a0, a1, a2; float expected; const char* why; };
    // Row one rounds 2^53 + 1 back to 2^53 and then cancels to 0; adding b1 x1 before b2 x2 would
    // leave 1. Row two loses its 1 the same way before 2^53 is subtracted. Row three is 3 / 2.
    const Case cases[] = {
        { big, -big, 1.0, 1.0,  0.0, 0.0, 0.0f, "b2 x2 + b0 x0 first: the 1 is lost before b1 x1 cancels" },
        { big, 0.0, 0.0, 1.0, -1.0, big, 0.0f, "- a1 y1 is subtracted before - a2 y2" },
        { 1.0, 1.0, 1.0, 2.0,  0.0, 0.0, 1.5f, "the whole sum is divided by a0" },
    };
    for (const auto& c : cases)
    {
        DSPModule_LowPassFilter f;
        f.b0 = c.b0; f.b1 = c.b1; f.b2 = c.b2;
        f.a0 = c.a0; f.a1 = c.a1; f.a2 = c.a2;
        // History that becomes x1 = x2 = y1 = y2 = 1 after the shift.
        f.x0 = 1.0; f.x1 = 1.0; f.y0 = 1.0; f.y1 = 1.0;
        EXPECT_EQ (f.processSample (1.0f), c.expected) << c.why;
    }
}

TEST (BiQuadFilters, DirectCurrentThroughLowPassAndHighPass)
{
    DSPModule_LowPassFilter lowPass;
    DSPModule_HighPassFilter highPass;
    for (DSPModule_BiQuadFilterBase* f : { static_cast<DSPModule_BiQuadFilterBase*> (&lowPass),
                                            static_cast<DSPModule_BiQuadFilterBase*> (&highPass) })
    {
        // At DC the settled gain is (b0 + b1 + b2) / (a0 + a1 + a2). The 20000 samples below are
        // 200 periods of this frequency, time for the start transient to fade.
        f->setFrequency (0.01f);
        f->setQ (0.707f);
    }
    float low = 0.0f, high = 0.0f;
    for (int i = 0; i < 20000; ++i)
    {
        low = lowPass.processSample (1.0f);
        high = highPass.processSample (1.0f);
    }
    EXPECT_NEAR (low, 1.0f, 1e-6f) << "a low-pass passes DC at unity";
    EXPECT_NEAR (high, 0.0f, 1e-6f) << "a high-pass blocks DC";
}

TEST (BiQuadFilters, BandPassIsZeroDecibelsAtItsCentre)
{
    DSPModule_BandPassFilter f;
    f.setFrequency (0.05f);
    f.setQ (1.0f);
    const double omega = static_cast<double> (0.05f) * twoPiFromFloat;
    double inEnergy = 0.0, outEnergy = 0.0;
    for (int n = 0; n < 20000; ++n)
    {
        const auto in = static_cast<float> (std::sin (omega * n));
        const float out = f.processSample (in);
        ASSERT_TRUE (std::isfinite (out));
        // The 10000 samples measured are 500 whole periods, and comparing energies needs no phase
        // alignment between input and output.
        if (n >= 10000) // past the transient
        {
            inEnergy += static_cast<double> (in) * in;
            outEnergy += static_cast<double> (out) * out;
        }
    }
    EXPECT_NEAR (10.0 * std::log10 (outEnergy / inEnergy), 0.0, 0.01) << "level in dB at the centre";
}

// Retuning keeps the last three inputs and outputs; the next output applies the new coefficients
// to the old history.
TEST (BiQuadFilters, RetuningKeepsTheHistory)
{
    struct Case { std::function<void (DSPModule_BiQuadFilterBase&)> retune; const char* why; };
    const Case cases[] = {
        { [] (DSPModule_BiQuadFilterBase& f) { f.setFrequency (0.2f); },          "setFrequency" },
        { [] (DSPModule_BiQuadFilterBase& f) { f.setFrequencyUnclamped (0.3f); }, "setFrequencyUnclamped" },
        { [] (DSPModule_BiQuadFilterBase& f) { f.setQ (3.0f); },                  "setQ" },
    };
    for (const auto& c : cases)
    {
        DSPModule_BandPassFilter f;
        f.setFrequency (0.05f);
        // Four inputs overfill the three slots: x0, x1 and x2 end as 0.8, 0.25 and -0.5, so a slot
        // cleared by a setter would show.
        for (float in : { 1.0f, -0.5f, 0.25f, 0.8f })
            f.processSample (in);
        const double x[] = { f.x0, f.x1, f.x2 }, y[] = { f.y0, f.y1, f.y2 };

        c.retune (f);
        EXPECT_EQ (f.x0, x[0]) << c.why;
        EXPECT_EQ (f.x1, x[1]) << c.why;
        EXPECT_EQ (f.x2, x[2]) << c.why;
        EXPECT_EQ (f.y0, y[0]) << c.why;
        EXPECT_EQ (f.y1, y[1]) << c.why;
        EXPECT_EQ (f.y2, y[2]) << c.why;

        // The next call shifts the history first, so the saved x0 and y0 act as x1 and y1, and the
        // saved x1 and y1 as x2 and y2. The terms stand in the order processSample adds them,
        // since another order could round differently and fail the exact comparison.
        const double expected = (f.b2 * x[1] + f.b0 * 0.0 + f.b1 * x[0] - f.a1 * y[0] - f.a2 * y[1]) / f.a0;
        EXPECT_EQ (f.processSample (0.0f), static_cast<float> (expected)) << c.why << ": rings on from the old history";
    }
}

} // namespace
