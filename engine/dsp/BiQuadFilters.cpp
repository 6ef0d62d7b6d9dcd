#include "engine/dsp/BiQuadFilters.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// pi as a single-precision value widened to double (float bits 0x40490fdb).
constexpr double piFromFloat = 3.1415927410125732;

// ln(2) / 2, the double nearest it.
constexpr double halfLn2 = 0.34657359027997264;

// Start centre of the band filters: a quarter of the rate, the same omega that
// setFrequency (0.25f) gives (0.25 * 2 pi from float = 1.5707963705062866). Well inside (0, pi),
// so the constructor's sinh and division by sin(omega) stay finite; owners retune before use.
constexpr double bandStartOmega = 0.25 * biquadTwoPiFromFloat;
} // namespace


void DSPModule_BiQuadFilterBase::setFrequency (float relativeFrequency)
{
    if (relativeFrequency > 1.0f)
        relativeFrequency = 1.0f;
    setFrequencyUnclamped (relativeFrequency);
}


void DSPModule_BiQuadFilterBase::setQ (float newQ)
{
    q = static_cast<double> (newQ);
    if (! isTunedFor (omega))
        calculateCoefficients();
}

//==============================================================================
DSPModule_HighLowPassFilterBase::DSPModule_HighLowPassFilterBase()
{
    omega = piFromFloat;
    q = 0.5;
}


DSPModule_LowPassFilter::DSPModule_LowPassFilter()
{
    calculateCoefficients();
}


DSPModule_HighPassFilter::DSPModule_HighPassFilter()
{
    calculateCoefficients();
}

void DSPModule_HighPassFilter::calculateCoefficients()
{
    DSPModule_HighLowPassFilterBase::calculateCoefficients();
    b0 = (1.0 + cosOmega) * 0.5;
    b1 = -(1.0 + cosOmega);
    b2 = (1.0 + cosOmega) * 0.5;
    a0 = 1.0 + alpha;
    a1 = -2.0 * cosOmega;
    a2 = 1.0 - alpha;
}

//==============================================================================
DSPModule_BandFilterBase::DSPModule_BandFilterBase()
{
    omega = bandStartOmega;
    q = 1.0;
}

void DSPModule_BandFilterBase::calculateCoefficients()
{
    DSPModule_BiQuadFilterBase::calculateCoefficients();
    alpha = sinOmega * soundSinh (halfLn2 * (q / sinOmega) * omega);
}

DSPModule_BandPassFilter::DSPModule_BandPassFilter()
{
    calculateCoefficients();
}

void DSPModule_BandPassFilter::calculateCoefficients()
{
    DSPModule_BandFilterBase::calculateCoefficients();
    b0 = alpha;
    b1 = 0.0;
    b2 = -alpha;
    a0 = 1.0 + alpha;
    a1 = -2.0 * cosOmega;
    a2 = 1.0 - alpha;
}
