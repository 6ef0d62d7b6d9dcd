#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/dsp/SoundMath.h"

// Second-order recursive filters: one float in, one float out. Direct form I in double precision,
// coefficients kept unnormalised (every output is divided by a0). A filter is tuned by a frequency
// given as a fraction of the sample rate (Hz / rate) and by q: the Q of a low-pass or high-pass,
// the bandwidth in octaves of a band-pass.
//
// Threads: no lock; each instance belongs to one thread at a time (the audio thread for voice,
// overdrive and output filters, the table-building thread for a shape's noise filter).
// Filters are held by value; there is no virtual destructor, so never delete one through a base.

class DSPModule_BiQuadFilterBase
{
public:
    /** One direct form I step; the history is kept across every retuning. Inline, so that owners
        holding a filter by value get the step without a call. */
    virtual float processSample (float input)
    {
        x2 = x1;
        x1 = x0;
        x0 = static_cast<double> (input);
        y2 = y1;
        y1 = y0;
        // Summation order fixed for bit-exact output: b2 x2 first, division by a0 last.
        y0 = (b2 * x2 + b0 * x0 + b1 * x1 - a1 * y1 - a2 * y2) / a0;
        return static_cast<float> (y0);
    }

    /** Recomputes this class's derived values from omega and q (base: cosOmega and sinOmega, and
        the record of which omega and q the coefficients belong to). */
    virtual void calculateCoefficients();

    /** Clamps at 1.0 (the rate itself, not half of it; no lower clamp), then retunes. */
    void setFrequency (float relativeFrequency);

    /** As setFrequency without the clamp; the voice retunes with it on every sample. */
    void setFrequencyUnclamped (float relativeFrequency);

    /** Q (low-pass, high-pass) or bandwidth in octaves (band-pass); retunes at once. */
    void setQ (float newQ);

    // Fields in this order; public so that owners and tests can read them.
    double a0 = 0.0;        // divisor of every output
    double a1 = 0.0;        // weight of the previous output
    double a2 = 0.0;        // weight of the output before that
    double b0 = 1.0;        // weight of the newest input
    double b1 = 0.0;        // weight of the previous input
    double b2 = 0.0;        // weight of the input before that
    double x0 = 0.0;        // newest input
    double x1 = 0.0;        // previous input
    double x2 = 0.0;        // input before that
    double y0 = 0.0;        // newest output
    double y1 = 0.0;        // previous output
    double y2 = 0.0;        // output before that
    double omega = 0.0;     // radians per sample; each intermediate class sets its start value
    double cosOmega = 0.0;  // of the last coefficient computation
    double sinOmega = 0.0;
    double alpha = 0.0;     // the cookbook's alpha of the last coefficient computation
    double q = 0.0;

    // The omega and q of the last coefficient computation (bit patterns compared). The computation
    // is a pure function of the two, so a setter that leaves both as they were computed skips it:
    // every coefficient already holds the bits it would get.
    double tunedOmega = 0.0;
    double tunedQ = 0.0;
    bool tuned = false;

protected:
    /** True when the coefficients were computed from exactly this omega and the current q. */
    bool isTunedFor (double newOmega) const noexcept;
};

/** Low-pass and high-pass share the Q form of alpha: sin(w0) / (2Q). */
class DSPModule_HighLowPassFilterBase : public DSPModule_BiQuadFilterBase
{
public:
    DSPModule_HighLowPassFilterBase();
    void calculateCoefficients() override;
};

/** H(s) = 1 / (s^2 + s/Q + 1). Untouched: tuned to the single-precision pi, Q 0.5. */
class DSPModule_LowPassFilter : public DSPModule_HighLowPassFilterBase
{
public:
    DSPModule_LowPassFilter();
    void calculateCoefficients() override;
};

/** H(s) = s^2 / (s^2 + s/Q + 1). */
class DSPModule_HighPassFilter : public DSPModule_HighLowPassFilterBase
{
public:
    DSPModule_HighPassFilter();
    void calculateCoefficients() override;
};

/** Bandwidth form of alpha: sin(w0) * sinh(ln(2)/2 * BW * w0 / sin(w0)), BW in octaves. */
class DSPModule_BandFilterBase : public DSPModule_BiQuadFilterBase
{
public:
    DSPModule_BandFilterBase();
    void calculateCoefficients() override;
};

/** H(s) = (s/Q) / (s^2 + s/Q + 1): constant 0 dB peak gain at the centre. */
class DSPModule_BandPassFilter : public DSPModule_BandFilterBase
{
public:
    DSPModule_BandPassFilter();
    void calculateCoefficients() override;
};

//==============================================================================
// Inline: the voice retunes its tone low-pass on every sample. Every coefficient computation
// evaluates cos and sin of omega; only one whose omega and q equal the last one's is skipped.

/** 2 pi as a single-precision value widened to double (float bits 0x40c90fdb). */
constexpr double biquadTwoPiFromFloat = 6.2831854820251465;

inline bool DSPModule_BiQuadFilterBase::isTunedFor (double newOmega) const noexcept
{
    std::uint64_t bits[4];
    std::memcpy (bits + 0, &newOmega, sizeof (double));
    std::memcpy (bits + 1, &tunedOmega, sizeof (double));
    std::memcpy (bits + 2, &q, sizeof (double));
    std::memcpy (bits + 3, &tunedQ, sizeof (double));
    return tuned && bits[0] == bits[1] && bits[2] == bits[3];
}

inline void DSPModule_BiQuadFilterBase::setFrequencyUnclamped (float relativeFrequency)
{
    const double newOmega = static_cast<double> (relativeFrequency) * biquadTwoPiFromFloat;
    const bool unchanged = isTunedFor (newOmega);
    omega = newOmega;
    if (! unchanged)
        calculateCoefficients();
}

inline void DSPModule_BiQuadFilterBase::calculateCoefficients()
{
    const SineCosine sc = soundSineCosine (omega);
    cosOmega = sc.cosine;
    sinOmega = sc.sine;
    tunedOmega = omega;
    tunedQ = q;
    tuned = true;
}

inline void DSPModule_HighLowPassFilterBase::calculateCoefficients()
{
    DSPModule_BiQuadFilterBase::calculateCoefficients();
    alpha = sinOmega / (q + q);
}

inline void DSPModule_LowPassFilter::calculateCoefficients()
{
    DSPModule_HighLowPassFilterBase::calculateCoefficients();
    b0 = (1.0 - cosOmega) * 0.5;
    b1 = 1.0 - cosOmega;
    b2 = (1.0 - cosOmega) * 0.5;
    a0 = 1.0 + alpha;
    a1 = -2.0 * cosOmega;
    a2 = 1.0 - alpha;
}
