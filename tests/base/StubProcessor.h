#pragma once
// The instrument's part of the processor contract, doing nothing; like the instrument it makes
// its parameter records in its constructor. For tests of the base and its store.
#include "base/OrvFilterBase.h"

class StubProcessor : public OrvFilterBase
{
public:
    explicit StubProcessor (int numParameters) { parameterManager->setNumParameters (numParameters); }

    void getFilterProperties (FilterProperties&) override {}
    void prepareToProcess (double, int) override {}
    void stopProcessing() override {}
    void processAudioBlock (const SampleBuffer&, SampleBuffer&, bool, MidiEventBuffer&) override {}
    AudioFilterEditor* createEditor() override { return nullptr; }
    void handleMessage (const juce::Message&) override {}
};
