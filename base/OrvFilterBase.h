#pragma once

#include <juce_events/juce_events.h>

#include "base/PluginParameterManager.h"
#include "base/ProgramList.h"
#include "framework/AudioFilterBase.h"

/** The maker's processor base: answers the framework's parameter, program and state requests
    (slots 6 to 17 of AudioFilterBase) through its parameter store and program list.

    The instrument derives from it and supplies its own destructor, getFilterProperties,
    prepareToProcess, stopProcessing, processAudioBlock, createEditor and handleMessage.

    Threads: parameter requests may come on the audio thread; program and state requests on the
    message thread. The base takes no lock of its own, nor processLock. */
class OrvFilterBase : public AudioFilterBase,
                      public juce::MessageListener
{
public:
    /** Builds the empty program list, no current program, then the parameter store. */
    OrvFilterBase();

    /** Deletes the parameter store first, then the programs. */
    ~OrvFilterBase() override;

    // Slots 6 to 10: the parameter store.
    int getNumParameters() override;
    const juce::String getParameterName (int index) override;
    float getParameter (int index) override;                        // normalised 0..1
    const juce::String getParameterValueText (int index) override;
    void setParameter (int index, float newValue) override;         // newValue normalised 0..1

    // Slots 11 to 15: the program list.
    int getNumPrograms() override;
    int getCurrentProgram() override;

    /** For an existing index other than the current one: stores the current raw values into the
        current program, then applies the chosen program and makes it current. A negative index
        stores and selects nothing new. */
    void setCurrentProgram (int index) override;

    const juce::String getProgramName (int index) override;          // "Unknown Program" out of range
    void renameProgram (int index, const juce::String& newName) override;

    // Slots 16 and 17: the saved-state chunk (message thread).

    /** Stores the current values into the current program (if any), then appends the chunk. */
    void saveState (juce::MemoryBlock& destData) override;

    /** Replaces every program from the chunk, then applies the current program's values if
        currentProgram names a program of the new list; currentProgram itself stays. */
    void loadState (const void* data, int sizeInBytes) override;

    PluginParameterManager* parameterManager = nullptr;   // owned; made by the constructor
    ProgramList programs;
    int currentProgram = -1;   // -1: none; changed only by setCurrentProgram

private:
    JUCE_DECLARE_NON_COPYABLE (OrvFilterBase)
};
