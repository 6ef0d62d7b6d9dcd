#pragma once

#include <memory>

#include "base/OrvFilterBase.h"
#include "engine/KeyboardNoteQueue.h"
#include "engine/OrganVoice.h"
#include "engine/VoiceLanes.h"
#include "engine/dsp/BiQuadFilters.h"
#include "engine/dsp/DelayLines.h"
#include "engine/dsp/Dynamics.h"
#include "engine/dsp/OscillatorShapes.h"
#include "framework/AudioFilterEditor.h"

class DemoEditorComponent;

/** The electric-piano processor. The framework's wrapper makes one per plug-in instance through
    createFilterInstance, owns it and deletes it (after the editor) when the host closes it.

    Threads: construction, getFilterProperties and destruction on the host's open/close thread;
    prepareToProcess and stopProcessing on the thread the host resumes and suspends from (both
    take processLock, so a block running on another thread cannot lose its work buffer);
    processAudioBlock on the audio thread with processLock held by the wrapper; createEditor and
    handleMessage on the message thread. Lock order: processLock, then the keyboard note queue's
    lock, then the on-screen keyboard's own locks. */
class VorlaneOrgan : public OrvFilterBase
{
public:
    VorlaneOrgan();
    ~VorlaneOrgan() override;

    /** Unique ID 0x524E5132 ("RNQ2"), 2 in, 2 out, no latency, a synth that takes MIDI, sends
        none and has a tail. keysRequired keeps whatever the record holds. */
    void getFilterProperties (FilterProperties& properties) override;

    /** Sizes the work buffer for samplesPerBlock samples, at most maxBufferFrames (made anew when
        the whole-number rate changed, when there is none, or when it is too small; otherwise kept
        uncleared) and the voice lanes' scratch with it, hooks up an
        open editor, gives the vibrato its ten-second buffer when the whole-number rate changed,
        has the voice shapes' tables built for the rate and resets the pressure glide. May
        allocate. Voices, pitch wheel, controllers and queued keyboard notes carry over. */
    void prepareToProcess (double sampleRate, int samplesPerBlock) override;

    /** Frees the work buffer; nothing else changes. */
    void stopProcessing() override;

    /** One block [audio thread, processLock held]: MIDI intake, every voice into the work buffer,
        the output chain, both outputs (added to or replaced), then the removal of finished voices.
        A block longer than the work buffer runs in slices of the buffer's size. Without a work
        buffer (never prepared, or stopped) it replaces the outputs with silence or leaves them,
        and does nothing else. Allocates only where a voice starts or ends. */
    void processAudioBlock (const SampleBuffer& input, SampleBuffer& output,
                            bool accumulateOutput, MidiEventBuffer& midiMessages) override;

    /** A new DemoEditorComponent owned by the caller, not hooked up yet [message thread]. */
    AudioFilterEditor* createEditor() override;

    /** Queues an on-screen keyboard press (0x90) from the open editor's keyboard as a channel-1
        note-on (velocity 101), and a release (0x80) from any of its keyboards, open or gone, as a
        note-off [message thread]. */
    void handleMessage (const juce::Message& message) override;

    /** Handles one block's MIDI (after draining the keyboard queue into it at offset 0) and
        empties the buffer [audio thread]. */
    void processMidi (MidiEventBuffer& midi);

    /** Adds one voice's samples startOffset .. numSamples - 1 into work, then advances its age
        [audio thread]. */
    void renderVoice (OrganVoice& voice, float* work, int numSamples);

    /** What a block of numSamples does before the voice lanes' kernel, for voices first ..
        first + 3 (set-up, envelope stretches, attack levels, noise), without rendering them: the
        floor bench times the kernel alone on it. Null when the lanes cannot take them. */
    VoiceLaneGroup* gatherLaneGroup (int first, int numSamples);

    /** Registers this processor with the open editor's keyboard and the editor with the parameter
        store; each registration happens once however often this runs. Needs activeEditor. */
    void hookUpEditor();

    // State below is public so that the engine's tests can observe it; only the processor
    // writes it, on the threads named above.

    KeyboardNoteQueue keyboardQueue;        // keyboard notes for the next block
    DSPModule_ModulatedDelayLine vibrato;   // last stage of the output chain
    DSPModule_HighPassFilter outputHighPass;
    DSPModule_Overdrive outputOverdrive;
    DSPModule_Compressor outputCompressor;
    OrganVoiceList voices;                  // in start order, oldest first
    OscillatorShape_Sine sineShape;         // read by every voice's sine and partial oscillators
    OscillatorShape_OddHarmonics oddHarmonicsShape;   // read by every voice's harmonic oscillator

    std::unique_ptr<SampleBuffer> workBuffer;   // one channel; all 0.0 between blocks; null when stopped
    float currentSampleRate = 0.0f;             // Hz, rate of the last prepareToProcess
    float pitchBend = 0.0f;                     // wheel position, -1 .. 8191/8192
    int controllerValues[128] {};               // latest value of each controller
    float pressureTarget = 0.0f;                // latest channel pressure, 0..1
    float pressureSmoothed = 0.0f;              // glides 2 % per sample towards pressureTarget
    bool editorHooked = false;                  // set by every hook-up, cleared for each new editor

private:
    /** The filters' fixed frequencies (up to 8 kHz) lie above half of a low sample rate (below
        16 kHz), where a biquad's poles leave the unit circle and the output runs away: relative
        frequencies are held just below half the rate. From 16 kHz up nothing changes. */
    static double belowHalfTheRate (double relativeFrequency) noexcept
    {
        constexpr double highest = 0.49;
        return relativeFrequency < highest ? relativeFrequency : highest;
    }

    void processSlice (SampleBuffer& output, int startSample, int numSamples,
                       bool accumulateOutput, MidiEventBuffer& midi);

    // Voices, one at a time (VorlaneOrganRender.cpp) or in SIMD lanes (VorlaneOrganLanes.cpp).
    void renderVoices (float* work, int numSamples);
    /** Empties the lane group for a block into work; false when the lanes cannot take it. */
    bool beginLaneGroup (float* work, int numSamples) noexcept;
    VoiceBlockSetup setUpVoice (OrganVoice& voice);
    void renderVoiceScalar (OrganVoice& voice, const VoiceBlockSetup& setup, float* work, int numSamples);
    bool canRenderInLanes (const OrganVoice& voice) const noexcept;
    /** The voice's last set-up, when this block's would write nothing the lanes need [lanes only]. */
    bool reuseSetUp (const OrganVoice& voice, VoiceBlockSetup& setup) const noexcept;
    static constexpr float toneLowPassQ = 1.0f;   // the voices' tone low-pass, set up every block
    void addToLaneGroup (OrganVoice& voice, const VoiceBlockSetup& setup, int numSamples);
    void renderLaneGroup (VoiceRenderPath path);
    /** The lanes' record [prepareToProcess; may allocate]. */
    void reserveVoiceLanes();
    /** The lanes' table from the sine and odd-harmonics shapes' [prepareToProcess, after the
        shapes; may allocate]. Without it blocks render one voice at a time. */
    void buildLaneTable();

    std::unique_ptr<VoiceLaneGroup> laneGroup;   // the group being gathered
    OrganVoice* laneVoices[VoiceLaneGroup::maxLanes] {};
    std::unique_ptr<double[]> laneTable;          // VoiceLaneGroup::table for the shapes' tables
    std::int32_t laneTableSize = 0;               // its entries; 0 without one
    bool startVoice (const juce::MidiMessage& noteOn, int note, int velocity, int pos);
    void applySustain (bool pedalDown, int pos);
    /** inputIsSilent: no voice has added to the work buffer, so it holds +0.0 throughout. */
    void runOutputChain (float* work, int numSamples, bool inputIsSilent);
    void runChainPass (float* work, int numSamples, bool inputIsSilent);
    void resetNonFiniteChainStages() noexcept;
    float runChainStages (float x);   // overdrive, gain, compressor, high-pass: one sample
    void runPressureGlide (float modWheel, double rate);
    bool pressureGlideHasSettled() const noexcept;
    DemoEditorComponent* getEditor() const noexcept;

    MidiEventBuffer sliceMidi;   // one slice's events when a block is longer than the work buffer

    JUCE_DECLARE_NON_COPYABLE (VorlaneOrgan)
};
