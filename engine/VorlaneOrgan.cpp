#include "engine/VorlaneOrgan.h"

AudioFilterBase* createFilterInstance()
{
    return new VorlaneOrgan();
}

VorlaneOrgan::VorlaneOrgan()
{
    parameterManager->setNumParameters (27);
}

VorlaneOrgan::~VorlaneOrgan()
{
    workBuffer.reset();
}

void VorlaneOrgan::getFilterProperties (FilterProperties& p)
{
    p.uniqueId = 0x524E5132;   // 'R' 'N' 'Q' '2', first character in the top byte
    p.numInputChannels = 2;
    p.numOutputChannels = 2;
    p.latencySamples = 0;
    p.isSynth = true;
    p.wantsMidi = true;
    p.producesMidi = false;
    p.hasNoTail = false;
}

void VorlaneOrgan::prepareToProcess (double newSampleRate, int samplesPerBlock)
{
    const juce::ScopedLock sl (processLock);

    // Exact, in double: only the whole-number part of the last rate is compared, so a
    // fractional rate counts as a change every time; NaN compares unequal.
    const bool rateChanged = ! (static_cast<double> (static_cast<int> (currentSampleRate)) == newSampleRate);
    currentSampleRate = static_cast<float> (newSampleRate);

    if (rateChanged || workBuffer == nullptr || workBuffer->getNumSamples() < samplesPerBlock)
    {
        workBuffer.reset();
        workBuffer = std::make_unique<SampleBuffer> (1, juce::jmax (1, samplesPerBlock));
        workBuffer->clear();
    }
}

void VorlaneOrgan::stopProcessing()
{
    const juce::ScopedLock sl (processLock);
    workBuffer.reset();
}

void VorlaneOrgan::processAudioBlock (const SampleBuffer&, SampleBuffer& output,
                                      bool accumulateOutput, MidiEventBuffer&)
{
    if (! accumulateOutput)
        output.clear();
}

AudioFilterEditor* VorlaneOrgan::createEditor()
{
    return nullptr;
}

void VorlaneOrgan::handleMessage (const juce::Message&)
{
}
