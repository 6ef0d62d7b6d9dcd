#include "engine/dsp/Envelope.h"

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
