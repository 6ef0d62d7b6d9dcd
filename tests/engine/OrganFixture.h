#pragma once
// Drives a VorlaneOrgan the way the wrapper does: the rate and block size stored before each
// prepare, blocks through processAudioBlock with two-channel buffers and one MidiEventBuffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/VorlaneOrgan.h"

struct OrganDriver
{
    std::unique_ptr<VorlaneOrgan> organ = std::make_unique<VorlaneOrgan>();
    SampleBuffer input { 2, 512 };
    SampleBuffer output { 2, 512 };
    MidiEventBuffer midi;

    void prepare (double rate, int block)
    {
        organ->sampleRate = rate;
        organ->blockSize = block;
        organ->prepareToProcess (rate, block);
    }

    /** One block of numSamples; the MIDI gathered so far goes in and is emptied. */
    void block (int numSamples, bool accumulate = false)
    {
        input.setSize (2, numSamples, false, true, true);
        input.clear();
        output.setSize (2, numSamples, false, false, true);
        if (! accumulate)
            output.clear();
        organ->processAudioBlock (input, output, accumulate, midi);
    }

    void noteOn (int note, int velocity, int offset = 0) { midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), offset); }
    void noteOff (int note, int offset = 0) { midi.addEvent (juce::MidiMessage::noteOff (1, note), offset); }
    void controller (int number, int value, int offset = 0) { midi.addEvent (juce::MidiMessage (0xb0, number, value, 0.0), offset); }
    void pressure (int value, int offset = 0) { midi.addEvent (juce::MidiMessage (0xd0, value, 0.0), offset); }
    void wheel (int value, int offset = 0) { midi.addEvent (juce::MidiMessage (0xe0, value & 127, value >> 7, 0.0), offset); }

    /** Runs the MIDI intake alone, as the start of a block does. */
    void intake() { organ->processMidi (midi); }

    OrganVoice& voice (int index) { return *organ->voices[index]; }
    int numVoices() const { return organ->voices.size(); }

    std::vector<float> channel (int ch) const
    {
        return std::vector<float> (output.getReadPointer (ch), output.getReadPointer (ch) + output.getNumSamples());
    }
};

/** Runs f on a new thread and waits. The random source keeps one generator per thread, each
    starting from the same state, so two processors compared sample for sample must each be
    prepared and played on a fresh thread of their own to draw the same noise and jitter. */
template <typename Function>
void onFreshThread (Function&& f)
{
    std::thread t (std::forward<Function> (f));
    t.join();
}

inline bool allFinite (const float* data, int n)
{
    for (int i = 0; i < n; ++i)
        if (! std::isfinite (data[i]))
            return false;
    return true;
}

inline juce::uint32 floatBits (float f)
{
    juce::uint32 u;
    std::memcpy (&u, &f, sizeof (u));
    return u;
}
