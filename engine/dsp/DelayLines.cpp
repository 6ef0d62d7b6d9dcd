#include "engine/dsp/DelayLines.h"

#include <cmath>

namespace
{
// The single-precision value of 2 pi, 6.2831855f (bits 0x40c90fdb), widened: the LFO's constant.
constexpr double lfoTwoPi = static_cast<double> (6.2831855f);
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

float DSPModule_ModulatedDelayLine::processSample (float x)
{
    const double len = static_cast<double> (length);

    // The LFO is sampled once every 10 write positions.
    if (writeIndex % 10 == 0)
    {
        const double v = std::sin (lfoTwoPi * static_cast<double> (modPhaseOffset)
                                   + lfoTwoPi * static_cast<double> (modPhase))
                             * (static_cast<double> (modDepth) * 0.5)
                         + static_cast<double> (modCentre) + 1.0;
        delaySamples = v > len ? static_cast<float> (length) : static_cast<float> (v);
    }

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

    modPhase = static_cast<float> (static_cast<double> (modPhase) + static_cast<double> (modPhaseStep));
    if (modPhase >= 1.0f)
        modPhase = static_cast<float> (static_cast<double> (modPhase) - 1.0);

    return static_cast<float> (out);
}
