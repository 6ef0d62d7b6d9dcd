#pragma once

#include <juce_core/juce_core.h>

#include "framework/FilterProperties.h"
#include "framework/MidiEventBuffer.h"
#include "framework/SampleBuffer.h"

class AudioFilterEditor;

/** The framework's processor contract. The wrapper owns one instance per plug-in instance and
    drives it: properties once, then rounds of prepare, blocks and stop, then deletion.

    Threads: blocks run on the host's audio thread with processLock held; prepare and stop on
    the thread the host resumes from; editor, programs and state on the message thread;
    parameters on any thread. */
class AudioFilterBase
{
public:
    /** What the wrapper offers the processor: the host's side of a parameter change. */
    class FilterNativeCallbacks
    {
    public:
        virtual ~FilterNativeCallbacks() = default;
        /** Tells the host that parameter index now holds newValue (normalised 0..1). */
        virtual void informHostOfParameterChange (int index, float newValue) = 0;
    };

    AudioFilterBase() = default;

    /** Above any rate an audio interface runs at (Hz): the wrapper refuses a higher one and keeps
        the last good rate, and processors size their rate-long buffers for no more than this. */
    static constexpr double maxSampleRate = 768000.0;

    /** The longest block processors make room for (frames). A longer block runs in slices. */
    static constexpr int maxBufferFrames = 16384;

    // Slot order matters to nobody on Linux, but it is kept as the contract lists it.
    virtual ~AudioFilterBase();
    virtual void getFilterProperties (FilterProperties& properties) = 0;
    virtual void prepareToProcess (double sampleRate, int samplesPerBlock) = 0;
    virtual void stopProcessing() = 0;
    virtual void processAudioBlock (const SampleBuffer& input, SampleBuffer& output,
                                    bool accumulateOutput, MidiEventBuffer& midiMessages) = 0;
    virtual AudioFilterEditor* createEditor() = 0;
    virtual int getNumParameters() = 0;
    virtual const juce::String getParameterName (int index) = 0;
    virtual float getParameter (int index) = 0;
    virtual const juce::String getParameterValueText (int index) = 0;
    virtual void setParameter (int index, float newValue) = 0;
    virtual int getNumPrograms() = 0;
    virtual int getCurrentProgram() = 0;
    virtual void setCurrentProgram (int index) = 0;
    virtual const juce::String getProgramName (int index) = 0;
    virtual void renameProgram (int index, const juce::String& newName) = 0;
    virtual void saveState (juce::MemoryBlock& destData) = 0;
    virtual void loadState (const void* data, int sizeInBytes) = 0;

    /** The processor's own way to change a parameter so that the host records it: sets it
        through setParameter, then reports the value to the host when a wrapper is attached. */
    void setParameterAndNotifyHost (int index, float newValue);

    /** Called by the wrapper when it attaches itself (and with null when it lets go). */
    void setNativeCallbacks (FilterNativeCallbacks* newCallbacks) noexcept { callbacks = newCallbacks; }
    FilterNativeCallbacks* getNativeCallbacks() const noexcept { return callbacks; }

    FilterProperties properties;               // filled by getFilterProperties
    AudioFilterEditor* activeEditor = nullptr;  // changed by the wrapper only, under processLock
    juce::CriticalSection processLock;          // held by the wrapper around every block
    double sampleRate = 0.0;                    // stored by the wrapper under processLock before each prepare
    int blockSize = 0;                          // stored by the wrapper under processLock before each prepare

private:
    FilterNativeCallbacks* callbacks = nullptr;

    JUCE_DECLARE_NON_COPYABLE (AudioFilterBase)
};

/** Made by the instrument: a new processor, owned by the caller. */
AudioFilterBase* createFilterInstance();
