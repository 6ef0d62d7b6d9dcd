#include "engine/dsp/DelayLines.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/SoundMath.h"
#include <cstring>

namespace
{
// The single-precision value of 2 pi, 6.2831855f (bits 0x40c90fdb), widened: the LFO's constant.
constexpr double lfoTwoPi = static_cast<double> (6.2831855f);

uint32_t bitsOf (float x) noexcept
{
    uint32_t u;
    std::memcpy (&u, &x, sizeof (u));
    return u;
}
}

DSPModule_DelayLine::DSPModule_DelayLine (Form form)
{
    if (form == Form::fullyWet)
    {
        wetGain = 1.0f;
        dryGain = 0.0f;
    }
}

void DSPModule_DelayLine::setLength (int n)
{
    buffer.reset();
    length = 0;
    writeIndex = 0;
    buffer.reset (new float[static_cast<size_t> (n)]());
    length = n;
    runBits = 0;
    runLength = n;
}

void DSPModule_DelayLine::setDelay (float d)
{
    delaySamples = static_cast<double> (d) > static_cast<double> (length) ? static_cast<float> (length) : d;
}

void DSPModule_DelayLine::setMix (float w)
{
    wetGain = w;
    dryGain = static_cast<float> (1.0 - static_cast<double> (w));
}

DSPModule_ModulatedDelayLine::DSPModule_ModulatedDelayLine()
    : DSPModule_DelayLine (Form::standard)
{
    wetGain = 1.0f;
    dryGain = 0.0f;
}

void DSPModule_ModulatedDelayLine::setModulationRate (float r)
{
    modPhaseStep = r;
}

void DSPModule_ModulatedDelayLine::setModulationCentre (float c)
{
    modCentre = c;
}

void DSPModule_ModulatedDelayLine::setModulationDepth (float d)
{
    modDepth = d;
    if (modCentre == 0.0f)
        modCentre = static_cast<float> (static_cast<double> (d) * 0.5);
}

float DSPModule_ModulatedDelayLine::delayAtPhase (float phase) const
{
    const double v = soundSine (lfoTwoPi * static_cast<double> (modPhaseOffset)
                               + lfoTwoPi * static_cast<double> (phase))
                         * (static_cast<double> (modDepth) * 0.5)
                     + static_cast<double> (modCentre) + 1.0;
    return v > static_cast<double> (length) ? static_cast<float> (length) : static_cast<float> (v);
}

float DSPModule_ModulatedDelayLine::nextPhase (float phase) const
{
    phase = static_cast<float> (static_cast<double> (phase) + static_cast<double> (modPhaseStep));
    if (phase >= 1.0f)
        phase = static_cast<float> (static_cast<double> (phase) - 1.0);
    return phase;
}

float DSPModule_ModulatedDelayLine::processSample (float x)
{
    const double len = static_cast<double> (length);

    // The LFO is sampled once every 10 write positions.
    if (writeIndex % 10 == 0)
        delaySamples = delayAtPhase (modPhase);

    // Fractional read before the write; the position stays in [0, length).
    // A NaN delay (from NaN settings) also reads as 0, so the read never leaves the buffer.
    double d = static_cast<double> (delaySamples);
    if (! (d >= 0.0))
        d = 0.0;
    if (d > len)
        d = len;

    double r = static_cast<double> (writeIndex) - d;
    if (r < 0.0)
        r += len;

    int32_t i = static_cast<int32_t> (r);
    if (! (r < len)) // only rounding brings r up to length
        --i;
    int32_t j = i + 1;
    if (j >= length)
        j = 0;

    const double older = static_cast<double> (buffer[i]);
    const double newer = static_cast<double> (buffer[j]);
    const double delayed = older + (newer - older) * (r - static_cast<double> (i));
    const double out = delayed * static_cast<double> (wetGain) + static_cast<double> (x) * static_cast<double> (dryGain);

    buffer[writeIndex] = x;
    if (++writeIndex >= length)
        writeIndex = 0;

    const uint32_t bits = bitsOf (x);
    if (bits != runBits)
    {
        runBits = bits;
        runLength = 1;
    }
    else if (runLength < length)
    {
        ++runLength;
    }

    modPhase = nextPhase (modPhase);

    return static_cast<float> (out);
}

bool DSPModule_ModulatedDelayLine::canRepeatSample (float x) const
{
    if (! std::isfinite (x) || bitsOf (x) != runBits || length <= 0)
        return false;

    // Reads reach between d - 1 and d + 1 samples back; keep them within 1 .. runLength - 1.
    const double reach = std::fabs (static_cast<double> (modDepth)) * 0.5 + 1.0;
    const double centre = static_cast<double> (modCentre) + 1.0;
    const double now = static_cast<double> (delaySamples);
    const double longest = static_cast<double> (runLength) - 2.0;
    return centre - reach >= 2.0 && centre + reach <= longest
        && now >= 2.0 && now <= longest;   // false for any NaN
}

float DSPModule_ModulatedDelayLine::repeatSample (float x, int n)
{
    // Both neighbours hold x, so the interpolation gives x whatever the fraction (a -0.0 comes
    // out as +0.0, as older + (newer - older) * fraction makes it).
    const double xd = static_cast<double> (x);
    const double delayed = xd + (xd - xd) * 0.0;
    const auto out = static_cast<float> (delayed * static_cast<double> (wetGain) + xd * static_cast<double> (dryGain));

    // The last LFO update of the stretch: the last k < n with (writeIndex + k) mod length a
    // multiple of 10; the phase it reads is the phase after k steps.
    int lastUpdate = -1;
    for (int k = 0, w = writeIndex; k < n; )
    {
        const int stretch = std::min (n - k, length - w);   // up to the wrap
        const int lastMultiple = (w + stretch - 1) / 10 * 10;
        if (lastMultiple >= w)
            lastUpdate = k + (lastMultiple - w);
        k += stretch;
        w = 0;
    }

    // Writes, with the wrap.
    for (int k = 0; k < n; )
    {
        const int stretch = std::min (n - k, length - writeIndex);
        if (bitsOf (x) == 0)
            std::memset (buffer.get() + writeIndex, 0, sizeof (float) * static_cast<size_t> (stretch));
        else
            std::fill_n (buffer.get() + writeIndex, stretch, x);
        writeIndex += stretch;
        if (writeIndex >= length)
            writeIndex = 0;
        k += stretch;
    }
    runLength = static_cast<int32_t> (std::min (static_cast<int64_t> (length), static_cast<int64_t> (runLength) + n));

    // The phase: the same rounded steps, taken a binade at a time where that is exact.
    float phase = modPhase;
    float phaseAtUpdate = phase;
    if (bitsOf (nextPhase (phase)) != bitsOf (phase))   // else it stands still
    {
        for (int k = 0; k < n; )
        {
            const int steps = std::min (phaseStepsWithin (phase), n - k);
            if (steps > 1)
            {
                // phase + j * delta for j <= steps: exact, on the binade's grid, at most its top.
                const double delta = phaseGridStep (phase);
                if (lastUpdate >= k && lastUpdate < k + steps)
                    phaseAtUpdate = static_cast<float> (static_cast<double> (phase) + static_cast<double> (lastUpdate - k) * delta);
                phase = static_cast<float> (static_cast<double> (phase) + static_cast<double> (steps) * delta);
                if (phase >= 1.0f)   // exactly 1.0, which one step takes to 1 - 1
                    phase = static_cast<float> (static_cast<double> (phase) - 1.0);
                k += steps;
            }
            else
            {
                if (k == lastUpdate)
                    phaseAtUpdate = phase;
                phase = nextPhase (phase);
                ++k;
            }
        }
    }
    if (lastUpdate >= 0)
        delaySamples = delayAtPhase (phaseAtUpdate);
    modPhase = phase;
    return out;
}

// One step is float (double (p) + double (step)). For p and step in [2^-29, 1) the double sum is
// exact, so the step rounds p + step once to the float grid of p's binade [2^e, 2^(e+1)),
// spacing u = 2^(e-23). Unless step / u lies exactly halfway between two whole numbers (a tie,
// which would depend on p), that adds the same delta = nearest (step / u) * u on every step
// whose exact sum stays below 2^(e+1); a sum that rounds up to 2^(e+1) itself is p + delta too.
double DSPModule_ModulatedDelayLine::phaseGridStep (float phase) const
{
    int e = 0;
    (void) std::frexp (static_cast<double> (phase), &e);          // phase in [2^(e-1), 2^e)
    const double u = std::ldexp (1.0, e - 1 - 23);
    return std::nearbyint (static_cast<double> (modPhaseStep) / u) * u;   // ties excluded by the caller
}

int DSPModule_ModulatedDelayLine::phaseStepsWithin (float phase) const
{
    const double p = static_cast<double> (phase);
    const double s = static_cast<double> (modPhaseStep);
    constexpr double smallest = 1.862645149230957e-09;   // 2^-29
    if (! (p >= smallest && p < 1.0 && s >= smallest && s < 1.0))
        return 0;

    int e = 0;
    (void) std::frexp (p, &e);
    const double u = std::ldexp (1.0, e - 1 - 23);
    const double t = s / u;                                   // exact: u is a power of two
    if (t - std::floor (t) == 0.5)
        return 0;
    const double delta = std::nearbyint (t) * u;
    if (delta <= 0.0)
        return 0;

    // Steps j = 0 .. K-1 with p + j * delta + s < 2^e; top - p - s is exact (all on grids of
    // at least 2^-52, below 2 in size).
    const double room = std::ldexp (1.0, e) - p - s;
    if (room <= 0.0)
        return 0;
    double k = std::floor (room / delta);
    while (k * delta >= room && k > 0.0)
        k -= 1.0;
    while ((k + 1.0) * delta < room)
        k += 1.0;
    k += 1.0;   // j = 0 .. k - 1 satisfy j * delta < room
    return k > 1.0e9 ? 1000000000 : static_cast<int> (k);
}
