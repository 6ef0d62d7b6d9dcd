/*
 * Bends sample levels through three stages, each taking one float and returning one. The clipper
 * is a fixed curve without memory, while the compressor carries a state and an envelope from
 * sample to sample, so its samples must arrive in order. The overdrive copies its public settings
 * into its clipper and filters, then runs the signal through them.
 */
#include "engine/dsp/Dynamics.h"

#include <cmath>

void DSPModule_SoftClipper::setThreshold (float t)
{
    threshold = t < 0.0f ? 0.0f : t;
}

float DSPModule_SoftClipper::processSample (float x) const
{
    const double t = static_cast<double> (threshold);
    const float a = std::fabs (x);
    const double s = x >= 0.0f ? 1.0 : -1.0;

    if (a <= threshold)
        return x;

    // The curve below gives the same value at a = 1, so there is no jump: with threshold 0.8 both
    // yield 0.9.
    if (a > 1.0f)
        return static_cast<float> (s * (t + 1.0) * 0.5);

    // Only t < a <= 1 reaches here, so 1 - t is not 0. A NaN fails every test and falls through.
    if (a > threshold && a <= 1.0f)
    {
        // With threshold 0.8 and a = 0.9, excess is 0.1 and c is 0.5, giving 0.8 + 0.1 / 1.25 =
        // 0.88.
        const double excess = static_cast<double> (a) - t;
        const float c = static_cast<float> (excess / (1.0 - t));
        const double cd = static_cast<double> (c);
        return static_cast<float> (s * (t + excess / (1.0 + cd * cd)));
    }

    return 0.0f;
}

void DSPModule_Compressor::setThreshold (float t)
{
    threshold = t < 0.0f ? 0.0f : t;
}

void DSPModule_Compressor::setRatio (float r)
{
    if (r >= 1.0f)
        ratio = r;
}

void DSPModule_Compressor::setAttack (int32_t n)
{
    if (n > 0)
        attackSamples = n;
}

void DSPModule_Compressor::setRelease (int32_t n)
{
    if (n > 0)
        releaseSamples = n;
}

float DSPModule_Compressor::processSample (float x)
{
    // Divides again after a count changes, also when the field was written directly instead of
    // through its setter.
    if (! stepsFresh || attackStepFor != attackSamples || releaseStepFor != releaseSamples)
    {
        attackStep = static_cast<float> (1.0 / static_cast<double> (attackSamples));
        releaseStep = static_cast<float> (1.0 / static_cast<double> (releaseSamples));
        attackStepFor = attackSamples;
        releaseStepFor = releaseSamples;
        stepsFresh = true;
    }

    const float a = std::fabs (x);

    if (a <= threshold)
    {
        // An idle compressor stays idle here; one that was attacking starts its release on this
        // very sample.
        if (state == attacking)
            state = releasing;
    }
    else if (a > threshold)
    {
        state = attacking;
    }

    if (state == attacking)
    {
        // The envelope moves before the gain is computed, so with 22 attack samples the first loud
        // sample already gets 1/22 of the effect.
        envelope = static_cast<float> (static_cast<double> (envelope) + static_cast<double> (attackStep));
        if (envelope > 1.0f)
            envelope = 1.0f;
    }
    else if (state == releasing)
    {
        envelope = static_cast<float> (static_cast<double> (envelope) - static_cast<double> (releaseStep));
        if (envelope < 0.0f)
        {
            envelope = 0.0f;
            state = idle;
        }
    }

    if (a > threshold)
    {
        const double t = static_cast<double> (threshold);
        const double s = x >= 0.0f ? 1.0 : -1.0;
        // Envelope 0 gives divisor 1 and leaves the sample unchanged; at ratio 3 and envelope 0.5
        // the divisor is 2, so 1.0 over threshold 0.8 becomes 0.9.
        const double divisor = (static_cast<double> (ratio) - 1.0) * static_cast<double> (envelope) + 1.0;
        return static_cast<float> (s * (t + (static_cast<double> (a) - t) / divisor));
    }

    return x;
}

DSPModule_Overdrive::DSPModule_Overdrive()
{
    inputFilter.setFrequency (bandFrequency);
    toneFilter.setFrequency (lowPassFrequency);
}

float DSPModule_Overdrive::processSample (float x)
{
    applySettings();
    return processSampleAsSet (x);
}

void DSPModule_Overdrive::applySettings()
{
    // In this order; each filter call recomputes that filter's coefficients unless it is tuned
    // for them already.
    clipper.setThreshold (clipThreshold);
    inputFilter.setFrequency (bandFrequency);
    toneFilter.setFrequency (lowPassFrequency);
    inputFilter.setQ (bandWidth);
    toneFilter.setQ (lowPassQ);
}

float DSPModule_Overdrive::processSampleAsSet (float x)
{
    const float v = inputFilter.processSample (x);
    // The drive gain sits before the clipper, so raising it pushes more of the signal into the
    // bend, whereas outputGain scales the finished result.
    const float driven = static_cast<float> (static_cast<double> (v) * static_cast<double> (drive));
    const float c = clipper.processSample (driven);
    return static_cast<float> (static_cast<double> (toneFilter.processSample (c)) * static_cast<double> (outputGain));
}
