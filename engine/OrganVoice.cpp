/*
 * Turns a note, a velocity and a wheel position into the numbers a voice uses for one block, and
 * keeps the sounding voices in a growable array of raw pointers. The two halves share no state. In
 * the list, entries 0 to numUsed - 1 are the owned voices, and storage changes size only through
 * setCapacity.
 */
#include "engine/OrganVoice.h"

#include <cmath>

#include "engine/dsp/SoundMath.h"
#include <cstdlib>

namespace
{
    constexpr float oneOver127 = 1.0f / 127.0f;   // bits 0x3c010204
    constexpr float bendDeadZone = 0.01f;         // bits 0x3c23d70a; 81/8192 lies inside, 82/8192 outside
    constexpr float partialCapHz = 13000.0f;

    double noteFrequency (int note) noexcept
    {
        return 440.0 * soundPow (2.0, static_cast<double> (note - 69) / 12.0);
    }
}

OrganVoiceBlockSettings computeVoiceBlockSettings (int n, int vel, float pitchBend) noexcept
{
    OrganVoiceBlockSettings s;
    const double v = static_cast<double> (vel) * static_cast<double> (oneOver127);       // vel/127, unrounded
    const double noteShare = static_cast<double> (n) * static_cast<double> (oneOver127); // n/127, unrounded

    float f = static_cast<float> (noteFrequency (n));
    s.velocityAmount = static_cast<float> (v * static_cast<double> (0.7f) + static_cast<double> (0.3f));

    // Linear in Hz over one semitone each way, with a dead zone around the centre.
    if (pitchBend > bendDeadZone)
    {
        const double up = noteFrequency (n + 1);
        f = static_cast<float> (static_cast<double> (f) + (up - static_cast<double> (f)) * static_cast<double> (pitchBend));
    }
    else if (pitchBend < -bendDeadZone)
    {
        // The difference is positive and pitchBend negative, so this lowers f: note 69 at -0.5
        // gives 440 - 24.7 / 2, about 427.65 Hz.
        const double down = noteFrequency (n - 1);
        f = static_cast<float> (static_cast<double> (f) + (static_cast<double> (f) - down) * static_cast<double> (pitchBend));
    }
    s.frequency = f;

    const double fd = static_cast<double> (f);
    float freqs[4] = { f,
                       static_cast<float> (fd * 1.9),   // the one double-precision constant
                       static_cast<float> (fd * static_cast<double> (5.3f)),
                       static_cast<float> (fd * static_cast<double> (7.22f)) };

    // The fourth power makes the partials fade fast with velocity: 127 gives about 0.1, 64 only
    // about 0.0064.
    const float a0 = static_cast<float> ((v * v) * (v * v) * static_cast<double> (0.1f));
    const double scaled = static_cast<double> (a0) * static_cast<double> (s.velocityAmount);
    // Entry 2 has to be +0.0, bit for bit: the lane kernel tests for that to skip reading the
    // partial's sample.
    float amps[4] = { a0,
                      static_cast<float> (static_cast<double> (0.02f) * scaled),
                      0.0f,
                      static_cast<float> (static_cast<double> (0.2f) * scaled) };

    for (int k = 0; k < 4; ++k)
    {
        // Unbent, the top partial is first silenced at note 94: 1864.66 * 7.22 is about 13463 Hz,
        // while note 93 stays near 12707 Hz.
        if (freqs[k] > partialCapHz)
        {
            freqs[k] = partialCapHz;
            amps[k] = 0.0f;
        }
        s.partialFrequency[k] = freqs[k];
        s.partialAmplitude[k] = amps[k];
    }

    // Velocity 0 gives 10 Hz and 127 about 1010 Hz.
    s.cutoff = static_cast<float> ((v + static_cast<double> (0.01f)) * 1000.0);
    if (s.cutoff > 18000.0f)
        s.cutoff = 18000.0f;

    const float noteFall = static_cast<float> (1.0 - noteShare);
    // Falls with the square of the note's height: note 60 at full velocity gives about 0.528 *
    // 0.528 * 4 = 1.11.
    s.bodyGain = static_cast<float> ((1.0 - noteShare) * static_cast<double> (noteFall)
                                     * static_cast<double> (s.velocityAmount) * 4.0);
    s.outGain = static_cast<float> (static_cast<double> (s.velocityAmount) * static_cast<double> (1.0f / 3.0f));

    // The body is divided by note / 32, which is 0 for note 0; that note divides as note 1 so
    // that every sample it adds stays finite.
    s.bodyDivisor = static_cast<double> (n == 0 ? 1 : n) * 0.03125;
    return s;
}

//==============================================================================
OrganVoiceList::~OrganVoiceList()
{
    clear();
}

bool OrganVoiceList::setCapacity (int newCapacity) noexcept
{
    if (newCapacity == capacity)
        return true;

    // Handled apart because realloc with size 0 may return null, which would read as a failure
    // below.
    if (newCapacity == 0)
    {
        std::free (voices);
        voices = nullptr;
        capacity = 0;
        return true;
    }

    // Only the pointers may move; the voices stay at their addresses.
    auto* grown = static_cast<OrganVoice**> (std::realloc (voices, static_cast<size_t> (newCapacity) * sizeof (OrganVoice*)));
    if (grown == nullptr)
        return false;   // the old block stays valid

    voices = grown;
    capacity = newCapacity;
    return true;
}

bool OrganVoiceList::add (OrganVoice* voice) noexcept
{
    if (numUsed == capacity && ! setCapacity (capacity + granularity))
        return false;

    voices[numUsed++] = voice;
    return true;
}

void OrganVoiceList::removeAndDelete (int index) noexcept
{
    if (index < 0 || index >= numUsed)
        return;

    // The voice leaves the list before it is deleted, so no entry points to a dead voice.
    OrganVoice* removed = voices[index];
    for (int i = index; i < numUsed - 1; ++i)
        voices[i] = voices[i + 1];
    --numUsed;
    delete removed;

    // Rounds up to whole steps: going from 8 to 7 voices with capacity 16 shrinks to 8, and
    // removing the last voice frees the block.
    if (numUsed * 2 < capacity)
        setCapacity ((numUsed + granularity - 1) / granularity * granularity);   // a failed shrink keeps the old block
}

void OrganVoiceList::clear() noexcept
{
    while (numUsed > 0)
        delete voices[--numUsed];

    setCapacity (0);
}
