#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A multichannel block of float samples: either owned, or referring to a host's channel
    arrays. The older name of juce::AudioBuffer<float>, with its older accessor. */
class SampleBuffer : public juce::AudioBuffer<float>
{
public:
    using juce::AudioBuffer<float>::AudioBuffer;

    /** Channel's samples from offset on; the caller stays within getNumSamples(). */
    float* getSampleData (int channel, int offset = 0) noexcept { return getWritePointer (channel, offset); }
    const float* getSampleData (int channel, int offset = 0) const noexcept { return getReadPointer (channel, offset); }
};
