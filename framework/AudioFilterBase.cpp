/*
 * Applies a processor's own parameter change first, then passes the same requested value to any
 * attached wrapper.
 */
#include "framework/AudioFilterBase.h"

AudioFilterBase::~AudioFilterBase() = default;

void AudioFilterBase::setParameterAndNotifyHost (int index, float newValue)
{
    setParameter (index, newValue);

    if (callbacks != nullptr)
        callbacks->informHostOfParameterChange (index, newValue);
}
