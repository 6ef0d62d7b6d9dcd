#pragma once

#include <cstdint>

/** The sound modules' common base; it holds nothing. */
class DSPModule_Base
{
};

/** Attack, two-segment decay, sustain and release as a pure function of time.

    Time is a sample count since the note's start, on the owner's clock, in 64 bits: a note held
    for days still reads its sustain level. Nothing advances per sample, so any time may be asked
    for in any order. The attack rises linearly to peakLevel; the
    decay falls in two straight segments that meet at the midpoint level (peakLevel + sustainLevel)
    / 2, the first taking decaySplit of decaySamples; after startRelease the level falls linearly
    from the level reached to 0 over releaseSamples.

    Threads: audio thread only (owned by a voice, used inside the processor lock). No virtual
    destructor: held by value. */
class DSPModule_ADSR : public DSPModule_Base
{
public:
    /** The level at a time in samples; reads the current releaseSamples. Allocates nothing. */
    virtual float getLevelAt (std::int64_t time) const;

    /** Stores the four values and returns to the held state (isReleased false, releaseStart 0);
        releaseLevel, decaySplit, peakLevel and wasReleasedBefore stay as they are. */
    void setEnvelope (int newAttackSamples, int newDecaySamples, float newSustainLevel, int newReleaseSamples);

    /** Starts (or restarts) the release at a time, from the level reached there. */
    void startRelease (std::int64_t time);

    // Fields in this order; owners write decaySplit and releaseSamples and read isReleased directly.
    std::int32_t attackSamples = 2000;
    std::int32_t decaySamples = 5000;
    std::int32_t releaseSamples = 20000;   // may be changed at any time; takes effect at once
    std::int64_t releaseStart = 0;         // time at which the latest release began
    float sustainLevel = 0.65f;
    bool isReleased = false;
    float releaseLevel = 0.0f;             // level at releaseStart; written only by startRelease
    float decaySplit = 0.5f;               // fraction of the decay in its first segment (voices: 0.25)
    float peakLevel = 1.0f;
    bool wasReleasedBefore = false;        // already released when startRelease was last called
};

// Inline: three envelopes per voice and sample; owners hold them by value, so the call resolves
// at compile time.
inline float DSPModule_ADSR::getLevelAt (std::int64_t t) const
{
    // Integer tests first, all in 64 bits, so a late release start or a long envelope cannot
    // overflow into a wrong segment.

    if (isReleased)
    {
        const auto releaseEnd = releaseStart + releaseSamples;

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

/** An envelope's getLevelAt with everything that does not depend on the time worked out once:
    the same bits for every time, for as long as the envelope it was made from is not changed.
    The voice takes one per envelope per block [audio thread]. */
struct DSPModule_ADSRLevels
{
    explicit DSPModule_ADSRLevels (const DSPModule_ADSR& e) noexcept
        : isReleased (e.isReleased), wasReleasedBefore (e.wasReleasedBefore),
          releaseStart (e.releaseStart), releaseEnd (e.releaseStart + e.releaseSamples),
          releaseLevel (e.releaseLevel), releaseSamples (static_cast<double> (e.releaseSamples)),
          attack (e.attackSamples), attackSamples (static_cast<double> (e.attackSamples)),
          decayEnd (static_cast<std::int64_t> (e.attackSamples) + e.decaySamples),
          sustainLevel (e.sustainLevel), peak (static_cast<double> (e.peakLevel)),
          drop (peak - static_cast<double> (e.sustainLevel))
    {
        const auto half = static_cast<float> (static_cast<double> (e.decaySamples) * static_cast<double> (e.decaySplit));
        knee = static_cast<std::int64_t> (static_cast<double> (e.attackSamples) + static_cast<double> (half));
        firstDivisor = 2.0 * static_cast<double> (half);
        midpoint = (peak + static_cast<double> (e.sustainLevel)) * 0.5;
        secondDivisor = 2.0 * (1.0 - static_cast<double> (e.decaySplit)) * static_cast<double> (e.decaySamples);
    }

    float at (std::int64_t t) const noexcept
    {
        if (isReleased)
        {
            if (t >= releaseStart && t < releaseEnd)
                return static_cast<float> (static_cast<double> (releaseLevel)
                                           * (1.0 - static_cast<double> (t - releaseStart) / releaseSamples));
            if (t >= releaseEnd)
                return 0.0f;
            if (wasReleasedBefore)
                return releaseLevel;
        }
        if (t < attack)
            return static_cast<float> (static_cast<double> (t) / attackSamples * peak);
        if (t >= decayEnd)
            return sustainLevel;
        if (t < knee)
            return static_cast<float> (peak - static_cast<double> (t - attack) / firstDivisor * drop);
        return static_cast<float> (midpoint - static_cast<double> (t - knee) / secondDivisor * drop);
    }

    /** at (t0 + k) for k = 0 .. n - 1 into out: the same bits, worked out a stretch (below) at a
        time. True when every value came from a constant stretch, so out holds one value. */
    bool fill (std::int64_t t0, int n, float* out) const noexcept;

    /** How many of at (t0) .. at (t0 + n - 1) lie above threshold, without working out each. */
    int countAbove (std::int64_t t0, int n, float threshold) const noexcept;

    /** The formula that at() uses from time t until `end` (the next time at which it changes):
        float (level - (t - origin) / divisor * drop), or in a release
        float (level * (1 - (t - origin) / divisor)). Constants have drop 0; the attack has
        level +0 and drop -peak, the same bits as its own form. */
    struct Stretch { bool release; double level, drop, divisor; std::int64_t origin, end; };
    Stretch stretchAt (std::int64_t t) const noexcept;

    bool isReleased, wasReleasedBefore;
    std::int64_t releaseStart, releaseEnd;
    float releaseLevel;
    double releaseSamples;
    std::int64_t attack;
    double attackSamples;
    std::int64_t decayEnd;
    float sustainLevel;
    double peak, drop;
    std::int64_t knee = 0;
    double firstDivisor = 0.0, midpoint = 0.0, secondDivisor = 0.0;
};
