#pragma once

#include <memory>

#include "base/OrvFilterBase.h"
#include "framework/AudioFilterEditor.h"

/** The electric-piano processor. The framework's wrapper makes one per plug-in instance through
    createFilterInstance, owns it and deletes it when the host closes the instance.

    Threads: construction, getFilterProperties and destruction on the host's open/close thread;
    prepareToProcess and stopProcessing on the thread the host resumes and suspends from (both
    take processLock, so a block running on another thread cannot lose its work buffer);
    processAudioBlock on the audio thread with processLock held by the wrapper. */
class VorlaneOrgan : public OrvFilterBase
{
public:
    VorlaneOrgan();
    ~VorlaneOrgan() override;

    /** Unique ID 0x524E5132 ("RNQ2"), 2 in, 2 out, no latency, a synth that takes MIDI, sends
        none and has a tail. keysRequired keeps whatever the record holds. */
    void getFilterProperties (FilterProperties& properties) override;

    /** Sizes the work buffer for samplesPerBlock samples: made anew when the whole-number rate
        changed, when there is none, or when it is too small; otherwise kept uncleared. */
    void prepareToProcess (double sampleRate, int samplesPerBlock) override;

    /** Frees the work buffer; nothing else changes. */
    void stopProcessing() override;

    void processAudioBlock (const SampleBuffer& input, SampleBuffer& output,
                            bool accumulateOutput, MidiEventBuffer& midiMessages) override;

    AudioFilterEditor* createEditor() override;
    void handleMessage (const juce::Message& message) override;

    // State below is public so the engine's tests can observe it; only the processor writes it.

    std::unique_ptr<SampleBuffer> workBuffer;   // one channel; the voice mix; null when stopped
    float currentSampleRate = 0.0f;             // Hz, rate of the last prepareToProcess

private:
    JUCE_DECLARE_NON_COPYABLE (VorlaneOrgan)
};
