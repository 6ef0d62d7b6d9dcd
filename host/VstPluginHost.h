#pragma once

#include "framework/vst/VstAbi.h"
#include "host/MidiSequence.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** Loads one VST 2.x plug-in shared object and drives one instance of it the way Linux hosts
    do: open, VST version, sample rate, block size, every parameter's name and value, mains on;
    per block the events (also none) and then processReplacing or the accumulating process;
    at the end controller 64 = 0, 123 and 121 on all 16 channels, mains off, close, unload.

    Threads: blocks, parameters and chunks from one thread at a time (the "audio" thread);
    editor requests may come from another thread (as Linux hosts open editors from an X11
    thread). The plug-in may call back from any thread. */
class VstPluginHost
{
public:
    struct Settings
    {
        double sampleRate = 44100.0;   // Hz
        int maxBlockSize = 512;        // frames; no block is longer
    };

    enum class ProcessMode { replacing, accumulating };

    struct ParameterInfo { std::string name; float value; };   // as read at load
    struct AutomationEvent { int32_t index; float value; };    // audioMasterAutomate calls

    /** A string the plug-in wrote into a host buffer. */
    struct StringAnswer
    {
        std::string text;
        bool withinLength;   // nothing written past documentedLength characters and the NUL
    };

    /** Loads, checks and starts a plug-in; nullptr with a one-line reason on failure (missing
        or unreadable file, not a shared object, no entry point, entry returns nothing, bad
        magic number). */
    static std::unique_ptr<VstPluginHost> load (const std::string& path, const Settings& settings,
                                                std::string& error);

    /** Stops the instance (end-of-play controllers, mains off), closes and unloads it. */
    ~VstPluginHost();

    VstPluginHost (const VstPluginHost&) = delete;
    VstPluginHost& operator= (const VstPluginHost&) = delete;

    // ---- the record and the dispatcher
    vst::AEffect* getEffect() const noexcept { return effect; }
    intptr_t dispatch (int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                       float opt = 0.0f);
    /** Asks for a string into a canary-filled buffer, to check the plug-in's length limit. */
    StringAnswer askString (int32_t opcode, int32_t index, int documentedLength);

    const Settings& getSettings() const noexcept { return settings; }
    int getNumInputs() const noexcept { return effect->numInputs; }
    int getNumOutputs() const noexcept { return effect->numOutputs; }
    bool canProcessReplacing() const noexcept;
    int32_t getPluginVstVersion() const noexcept { return pluginVstVersion; }

    // ---- parameters, programs and chunks
    int getNumParameters() const noexcept { return effect->numParams; }
    const std::vector<ParameterInfo>& getParametersAtLoad() const noexcept { return parametersAtLoad; }
    std::string getParameterName (int index);
    std::string getParameterDisplay (int index);
    float getParameter (int index);
    void setParameter (int index, float value);
    void setProgram (int index);
    /** The plug-in's chunk (bank, or one program); empty when it gives none. */
    std::vector<uint8_t> getChunk (bool preset = false);
    void setChunk (const std::vector<uint8_t>& chunk, bool preset = false);
    /** Restores a saved project as hosts do: program 0, the chunk, then mains on again. */
    void restoreSavedState (const std::vector<uint8_t>& chunk);
    void setMainsOn (bool on);

    // ---- audio
    /** One block of at most maxBlockSize frames: the events (frames relative to the block,
        in time order, all below numFrames) go in a VstEvents block this host owns until the
        next block, then the plug-in renders into outputs[0..numOutputs). The plug-in's inputs
        are host buffers holding zeros, or a copy of inputs[0..numInputs) when given. In
        accumulating mode the plug-in adds to what the caller left in outputs. Returns false
        (and calls nothing) if the plug-in lacks the requested entry or the block is too long. */
    bool processBlock (float* const* outputs, int numFrames, const TimedMidiEvent* events,
                       int numEvents, ProcessMode mode, const float* const* inputs = nullptr);
    /** numFrames frames in blocks of maxBlockSize; event frames relative to the start, in
        time order; events at or after numFrames are not delivered. */
    bool render (float* const* outputs, int64_t numFrames, const std::vector<TimedMidiEvent>& events,
                 ProcessMode mode, const float* const* inputs = nullptr);
    /** Frames processed so far: the next block's sample position in the time info. */
    int64_t getSamplePosition() const noexcept { return samplePosition; }

    // ---- what the plug-in asked of the host
    std::vector<AutomationEvent> takeAutomation();
    bool hasAskedForMidi() const noexcept { return wantsMidi; }
    /** Last audioMasterSizeWindow request (width, height), 0 0 before any. */
    void getRequestedWindowSize (int& width, int& height);

    // ---- editor: open gets the parent X11 window id and the Display*
    bool editorGetRect (vst::ERect& rect);
    bool editorOpen (unsigned long parentWindow, void* display);
    void editorIdle();
    void editorClose();

    /** The host callback every instance is given (for tests that call plug-ins by hand). */
    static intptr_t hostCallback (vst::AEffect* effect, int32_t opcode, int32_t index,
                                  intptr_t value, void* ptr, float opt);

private:
    explicit VstPluginHost (const Settings& settings);
    intptr_t answer (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    void startInstance();
    void stopInstance();
    void prepareEvents (const TimedMidiEvent* events, int numEvents, int numFrames);
    void updateTimeInfo();

    Settings settings;
    void* library = nullptr;
    vst::AEffect* effect = nullptr;
    int32_t pluginVstVersion = 0;
    bool mainsOn = false;
    int64_t samplePosition = 0;
    std::vector<ParameterInfo> parametersAtLoad;

    // The current block's events; the plug-in may read them until the next block.
    std::vector<vst::VstMidiEvent> midiEvents;
    std::vector<intptr_t> eventsBlock;   // a VstEvents record with room for the pointers
    std::vector<float> inputStorage;     // maxBlockSize frames per input channel
    std::vector<float*> inputPointers;
    std::vector<float*> blockOutputs;
    std::vector<uint8_t> chunkGiven;     // kept alive for plug-ins that read it late

    vst::VstTimeInfo timeInfo {};
    std::mutex callbackLock;             // guards what the plug-in may touch from other threads
    std::vector<AutomationEvent> automation;
    int windowWidth = 0, windowHeight = 0;
    std::atomic<bool> wantsMidi { false };
};
