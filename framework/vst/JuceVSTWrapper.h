#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

#include "framework/AudioFilterBase.h"
#include "framework/PluginIdentity.h"
#include "framework/vst/EditorCompWrapper.h"
#include "framework/vst/PluginMessageThread.h"
#include "framework/vst/VstAbi.h"

/** One plug-in instance as the host sees it through the VST 2.x binary interface: the effect
    record, the dispatcher and the process and parameter entries (C trampolines into this class),
    around the processor it owns and the editor holder it owns.

    Threads: made and closed on the host's thread that opens the instance; blocks, events and
    usually parameters on the audio thread; rate, block size and mains from any thread (hosts
    switch the instance off and on from their user-interface thread while blocks run); editor
    requests are carried out on the framework's message thread (PluginMessageThread) and return
    when done. The message thread is never waited for with processLock held, and the audio
    thread never waits for it.

    No exception leaves an entry point: a failed request answers 0, a block whose resume fails
    (out of memory) gives silence or leaves the outputs, and the next block tries again. */
class JuceVSTWrapper final : private PluginMessageThread::User,
                             private AudioFilterBase::FilterNativeCallbacks,
                             private juce::Timer
{
public:
    using FilterFactory = AudioFilterBase* (*)();

    /** The entry point's work: asks the host's version, builds the processor with factory and
        the wrapper around it. Null for a null host callback, a version of 0, a factory that
        returns null or throws (nothing leaks). Called on the host's thread. */
    static vst::AEffect* createEffect (vst::HostCallback host, FilterFactory factory,
                                       const PluginIdentity& identity) noexcept;

    /** Starts the message thread, makes the processor (exceptions pass) and fills the record.
        createEffect is the way to use it; tests may build one directly. */
    JuceVSTWrapper (vst::HostCallback host, FilterFactory factory, const PluginIdentity& identity);
    ~JuceVSTWrapper() override;

    vst::AEffect* getAEffect() noexcept { return &effect; }
    AudioFilterBase* getFilter() const noexcept { return filter.get(); }

    /** The wrapper behind a record made by this class, or null. */
    static JuceVSTWrapper* fromEffect (vst::AEffect* effect) noexcept;

    /** The dispatcher for every opcode except effClose (see closeInstance). */
    intptr_t dispatch (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    /** effClose: deletes the editor, then the processor, on the message thread; the caller
        deletes the wrapper next. */
    void closeInstance();

    /** Audio thread: one host block, replacing or adding to the outputs. A suspended instance is
        resumed first; when that fails, the outputs are silenced (replacing) or left (adding),
        the block's events are dropped and the next block tries again. */
    void processBlock (float** inputs, float** outputs, int32_t numFrames, bool accumulate);

    // Any thread, forwarded as they are.
    void setParameter (int32_t index, float value);
    float getParameter (int32_t index);

    static constexpr int timerIntervalMs = 250;

    /** Bytes reserved for one block's MIDI at resume: a short event takes 9 (offset, size,
        3 data bytes), so about 3600 events fit before the audio thread would allocate. */
    static constexpr size_t midiReserveBytes = 32768;

private:
    // Opcodes, one function each.
    intptr_t setSampleRate (float rate);
    intptr_t setBlockSize (intptr_t size);
    intptr_t mainsChanged (bool on);
    intptr_t processEvents (const vst::VstEvents* events);
    intptr_t getParameterName (int32_t index, char* text);
    intptr_t getParameterDisplay (int32_t index, char* text);
    intptr_t getParameterLabel (char* text);
    intptr_t getProgram();
    intptr_t setProgram (intptr_t program);
    intptr_t getProgramName (char* text);
    intptr_t setProgramName (const char* text);
    intptr_t getProgramNameIndexed (int32_t index, char* text);
    intptr_t getChunk (void** data);
    intptr_t setChunk (const void* data, intptr_t size);
    intptr_t getEffectName (char* text);
    intptr_t getProductString (char* text);
    intptr_t getVendorString (char* text);
    intptr_t getVendorVersion();
    intptr_t canDo (const char* text);
    intptr_t getPlugCategory();
    intptr_t keysRequired();
    intptr_t getVstVersion();
    intptr_t editGetRect (vst::ERect** rect);
    intptr_t editOpen (void* hostWindow);
    intptr_t editClose();
    intptr_t editIdle();

    // Resume and suspend, on whatever thread the host switches the instance from; lifecycleLock
    // held, so that a switch-off cannot interleave with a resume and leave `resumed` wrong.
    void resume();
    void suspend();

    // Message thread.
    bool openEditorOnMessageThread (unsigned long hostWindow);
    void deleteEditorOnMessageThread();
    void timerCallback() override;

    void informHostOfParameterChange (int index, float newValue) override;
    intptr_t callHost (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    void clampEventsIntoBlock (int numFrames);

    vst::HostCallback host;
    const PluginIdentity& identity;
    std::unique_ptr<AudioFilterBase> filter;
    vst::AEffect effect {};

    // Written by the dispatcher on any thread, read at resume on any thread.
    std::atomic<double> sampleRate { 44100.0 };   // Hz; the interface's defaults until the host says otherwise
    std::atomic<int> blockSize { 1024 };          // frames
    juce::CriticalSection lifecycleLock;          // serialises resume and suspend (recursive: a host
                                                  // may switch mains from inside the want-MIDI call)
    std::atomic<bool> resumed { false };          // written under lifecycleLock; read unlocked by blocks

    MidiEventBuffer hostMidi;      // the events for the next block (audio thread)
    MidiEventBuffer clampedMidi;   // spare for rebuilding hostMidi with clamped offsets

    juce::MemoryBlock chunk;       // the last saved state handed to the host

    std::unique_ptr<EditorCompWrapper> editorHolder;  // message thread only
    vst::ERect editorRect {};
    int hostCallDepth = 0;         // host callbacks in progress on the message thread
    bool editorDeletePending = false;

    JUCE_DECLARE_NON_COPYABLE (JuceVSTWrapper)
};
