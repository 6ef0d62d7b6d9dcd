#include "engine/dsp/Envelope.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

void DSPModule_ADSR::setEnvelope (int newAttackSamples, int newDecaySamples, float newSustainLevel, int newReleaseSamples)
{
    attackSamples = newAttackSamples;
    decaySamples = newDecaySamples;
    sustainLevel = newSustainLevel;
    releaseSamples = newReleaseSamples;
    isReleased = false;
    releaseStart = 0;
}

void DSPModule_ADSR::startRelease (std::int64_t time)
{
    // Order matters: the level comes from the state before this call, through the virtual.
    releaseLevel = getLevelAt (time);
    releaseStart = time;
    wasReleasedBefore = isReleased;
    isReleased = true;
}

namespace
{
    enum class Segment { release, finished, releaseHeld, attack, sustain, firstDecay, secondDecay };

    /** The branch of DSPModule_ADSRLevels::at that time t takes. */
    Segment segmentAt (const DSPModule_ADSRLevels& e, std::int64_t t) noexcept
    {
        if (e.isReleased)
        {
            if (t >= e.releaseStart && t < e.releaseEnd)
                return Segment::release;
            if (t >= e.releaseEnd)
                return Segment::finished;
            if (e.wasReleasedBefore)
                return Segment::releaseHeld;
        }
        if (t < e.attack)
            return Segment::attack;
        if (t >= e.decayEnd)
            return Segment::sustain;
        return t < e.knee ? Segment::firstDecay : Segment::secondDecay;
    }
}

DSPModule_ADSRLevels::Stretch DSPModule_ADSRLevels::stretchAt (std::int64_t t) const noexcept
{
    std::int64_t end = INT64_MAX;
    for (const std::int64_t p : { releaseStart, releaseEnd, attack, decayEnd, knee })
        if (p > t && p < end)
            end = p;

    switch (segmentAt (*this, t))
    {
        case Segment::release:     return { true, static_cast<double> (releaseLevel), 0.0, releaseSamples, releaseStart, end };
        case Segment::attack:      return { false, 0.0, -peak, attackSamples, 0, end };
        case Segment::firstDecay:  return { false, peak, drop, firstDivisor, attack, end };
        case Segment::secondDecay: return { false, midpoint, drop, secondDivisor, knee, end };
        case Segment::finished:    return { false, 0.0, 0.0, 1.0, t, end };
        case Segment::releaseHeld: return { false, static_cast<double> (releaseLevel), 0.0, 1.0, t, end };
        case Segment::sustain:     break;
    }
    return { false, static_cast<double> (sustainLevel), 0.0, 1.0, t, end };
}

bool DSPModule_ADSRLevels::fill (std::int64_t t0, int n, float* out) const noexcept
{
    // A stretch at a time, each a loop without branches (vectorised). Times are whole numbers
    // far below 2^53: u0 + k is exactly the double of t - origin.
    const std::int64_t end = t0 + n;
    bool constant = true;

    for (std::int64_t t = t0; t < end;)
    {
        const Stretch s = stretchAt (t);
        const std::int64_t runEnd = s.end < end ? s.end : end;
        const int length = static_cast<int> (runEnd - t);
        float* const o = out + (t - t0);
        const double u0 = static_cast<double> (t - s.origin);

        if (s.release)
            for (int k = 0; k < length; ++k)
                o[k] = static_cast<float> (s.level * (1.0 - (u0 + static_cast<double> (k)) / s.divisor));
        else if (s.drop == 0.0)
            std::fill_n (o, length, static_cast<float> (s.level));   // level - q * 0 is the level
        else
            for (int k = 0; k < length; ++k)
                o[k] = static_cast<float> (s.level - (u0 + static_cast<double> (k)) / s.divisor * s.drop);

        constant = constant && ! s.release && s.drop == 0.0;
        t = runEnd;
    }
    return constant && (n <= 1 || std::memcmp (out, out + n - 1, sizeof (float)) == 0);
}

int DSPModule_ADSRLevels::countAbove (std::int64_t t0, int n, float threshold) const noexcept
{
    // Within a stretch the level is a monotone function of the time (a quotient of it by a
    // divisor, times a constant, from a constant, rounded to float: each step keeps the order or
    // reverses it), so the levels above the threshold are a prefix or a suffix of the stretch,
    // found by halving between its ends. A NaN level is above nothing, and makes no exception.
    const auto above = [this, threshold] (std::int64_t t) { return at (t) > threshold; };
    const std::int64_t end = t0 + n;
    std::int64_t count = 0;
    for (std::int64_t t = t0; t < end;)
    {
        const std::int64_t last = std::min (stretchAt (t).end, end) - 1;
        const bool firstAbove = above (t), lastAbove = above (last);
        if (firstAbove && lastAbove)
            count += last - t + 1;
        else if (firstAbove || lastAbove)
        {
            std::int64_t lo = t, hi = last;   // above (lo) == firstAbove, above (hi) == lastAbove
            while (hi - lo > 1)
            {
                const std::int64_t mid = lo + (hi - lo) / 2;
                (above (mid) == firstAbove ? lo : hi) = mid;
            }
            count += firstAbove ? lo - t + 1 : last - hi + 1;
        }
        t = last + 1;
    }
    return static_cast<int> (count);
}
