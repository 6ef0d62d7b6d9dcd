#pragma once

#include "host/MidiSequence.h"

/** The built-in phrase vorlane-render plays without a MIDI file: seven bars at 100 bpm
    (16.8 s) on channel 1 with held chords, a melody, the sustain pedal, a pitch-wheel bend,
    a modulation-wheel swell and a channel-pressure swell, in frames at sampleRate. */
MidiSequence makeDemoPhrase (double sampleRate);
