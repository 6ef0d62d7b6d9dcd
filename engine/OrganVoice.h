#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/dsp/BiQuadFilters.h"
#include "engine/dsp/Envelope.h"
#include "engine/dsp/ShapeOscillator.h"

/** What a voice's rendering takes from its set-up for a block, widened to double as used. */
struct VoiceBlockSetup
{
    double relativeCutoff = 0.0;      // tone low-pass at full main envelope, as Hz / rate
    double bodyGain = 0.0, outGain = 0.0, bodyDivisor = 1.0;
    double partialAmplitude[4] {};
    bool partial2Silent = false;      // its amplitude is +0.0
};

/** The inputs and result of a voice's last set-up (VorlaneOrgan::setUpVoice). */
struct VoiceSetupMemo
{
    bool valid = false;
    int note = 0, velocity = 0;
    float pitchBend = 0.0f;
    double rate = 0.0;
    VoiceBlockSetup setup;
};

/** One sounding note. Started and released by the processor's MIDI intake, rendered and removed
    by its block rendering; audio thread only, inside processLock. Holds everything by value and
    allocates nothing itself. Envelope time is counted in samples since the note's start. */
struct OrganVoice
{
    OrganVoice() = default;

    // Fields in this order.
    int startOffset = 0;     // first sample of the current block that the voice renders
    int releaseOffset = 0;   // blockSize + 1 while held, the note-off's offset once released
    std::int64_t age = 0;    // envelope time at sample startOffset of the current block; 64 bits
                             // never overflow, however long a note is held
    juce::MidiMessage noteMessage { noteMessageBlank, 3, 0.0 };   // copy of the note-on
    ShapeOscillator sineOscillator;       // fundamental, reads the processor's sine shape
    bool sustained = false;               // long releases given by the pedal (or controller 1)
    DSPModule_ADSR mainEnvelope;          // fundamental and tone cutoff; tested for removal
    DSPModule_ADSR harmonicEnvelope;      // odd-harmonics tone
    DSPModule_LowPassFilter toneLowPass;  // on the body and the thump
    DSPModule_LowPassFilter partialLowPass;
    DSPModule_HighPassFilter partialHighPass;
    DSPModule_BandPassFilter thumpBandPass;
    ShapeOscillator harmonicOscillator;   // reads the processor's odd-harmonics shape
    ShapeOscillator partialOscillators[4];
    DSPModule_ADSR attackEnvelope;        // partials and thump; tested for removal
    VoiceSetupMemo lastSetup;             // what the last block's set-up was given and gave

    static constexpr juce::uint8 noteMessageBlank[3] = { 0, 0, 0 };

    JUCE_DECLARE_NON_COPYABLE (OrganVoice)
};

/** The values a voice's set-up derives once per block from its note, velocity and the pitch
    wheel. Every value is rounded to float where it is stored; the arithmetic runs in double. */
struct OrganVoiceBlockSettings
{
    float frequency = 0.0f;          // Hz, bent; the sine and harmonic oscillators run at it
    float velocityAmount = 0.0f;     // 0.3 .. 1.0
    float partialFrequency[4] {};    // Hz, each capped at 13000
    float partialAmplitude[4] {};    // 0 where the frequency was capped
    float cutoff = 0.0f;             // Hz, tone low-pass at full main envelope
    float bodyGain = 0.0f;           // harmonic part of the body
    float outGain = 0.0f;            // velocityAmount / 3
    double bodyDivisor = 0.0;        // note / 32 (note 0 divides as note 1, to stay finite)
};


/** The per-block set-up of a voice for note (0..127), velocity byte and wheel position
    pitchBend (-1 .. 8191/8192). A pure function; any thread. */
OrganVoiceBlockSettings computeVoiceBlockSettings (int note, int velocity, float pitchBend) noexcept;

/** The processor's owned list of voices in start order, oldest first. Storage grows and (when
    less than half is in use) shrinks in steps of 8 entries. Audio thread, inside processLock. */
class OrganVoiceList
{
public:
    OrganVoiceList() = default;
    ~OrganVoiceList();   // deletes every voice, last first

    int size() const noexcept { return numUsed; }
    OrganVoice* operator[] (int index) const noexcept { return voices[index]; }
    OrganVoice** begin() const noexcept { return voices; }
    OrganVoice** end() const noexcept { return voices + numUsed; }

    /** Appends and takes ownership; false (nothing owned, nothing changed) when the storage
        cannot grow, so the caller still owns the voice. */
    bool add (OrganVoice* voice) noexcept;

    /** Deletes the voice at index; later voices move down one place, in order. */
    void removeAndDelete (int index) noexcept;

    /** Deletes every voice, last first, and frees the storage. */
    void clear() noexcept;

private:
    static constexpr int granularity = 8;
    bool setCapacity (int newCapacity) noexcept;

    OrganVoice** voices = nullptr;
    int numUsed = 0;
    int capacity = 0;

    JUCE_DECLARE_NON_COPYABLE (OrganVoiceList)
};
