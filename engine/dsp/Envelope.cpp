#include "engine/dsp/Envelope.h"

float DSPModule_ADSR::getLevelAt (int time) const
{
    // Integer tests first. The end points are summed in 64 bits, so a late release start or a long
    // envelope cannot overflow into a wrong segment.
    const auto t = static_cast<std::int64_t> (time);

    if (isReleased)
    {
        const auto releaseEnd = static_cast<std::int64_t> (releaseStart) + releaseSamples;

        if (t >= releaseStart && t < releaseEnd)
            return static_cast<float> (static_cast<double> (releaseLevel)
                                       * (1.0 - static_cast<double> (t - releaseStart)
                                                    / static_cast<double> (releaseSamples)));
        if (t >= releaseEnd)
            return 0.0f;

        // Before the start of a restarted release: the level at the restart holds.
        if (wasReleasedBefore)
            return releaseLevel;
    }

    if (t < attackSamples)
        return static_cast<float> (static_cast<double> (t) / static_cast<double> (attackSamples)
                                   * static_cast<double> (peakLevel));

    if (t >= static_cast<std::int64_t> (attackSamples) + decaySamples)
        return sustainLevel;

    const auto peak = static_cast<double> (peakLevel);
    const auto drop = peak - static_cast<double> (sustainLevel);
    const auto half = static_cast<float> (static_cast<double> (decaySamples) * static_cast<double> (decaySplit));
    const auto knee = static_cast<std::int64_t> (static_cast<double> (attackSamples) + static_cast<double> (half));

    if (t < knee)
        return static_cast<float> (peak - static_cast<double> (t - attackSamples)
                                              / (2.0 * static_cast<double> (half)) * drop);

    return static_cast<float> ((peak + static_cast<double> (sustainLevel)) * 0.5
                               - static_cast<double> (t - knee)
                                     / (2.0 * (1.0 - static_cast<double> (decaySplit)) * static_cast<double> (decaySamples))
                                     * drop);
}

void DSPModule_ADSR::setEnvelope (int newAttackSamples, int newDecaySamples, float newSustainLevel, int newReleaseSamples)
{
    attackSamples = newAttackSamples;
    decaySamples = newDecaySamples;
    sustainLevel = newSustainLevel;
    releaseSamples = newReleaseSamples;
    isReleased = false;
    releaseStart = 0;
}

void DSPModule_ADSR::startRelease (int time)
{
    // Order matters: the level comes from the state before this call, through the virtual.
    releaseLevel = getLevelAt (time);
    releaseStart = time;
    wasReleasedBefore = isReleased;
    isReleased = true;
}
