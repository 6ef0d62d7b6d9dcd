#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** One block's time-stamped MIDI, sorted by sample offset. An event added at an offset goes
    after every event whose offset is less than or equal to it (juce::MidiBuffer::addEvent). */
using MidiEventBuffer = juce::MidiBuffer;
