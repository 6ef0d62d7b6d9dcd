#pragma once

#include "engine/dsp/OscillatorShapes.h"

#include <cstdint>

/** A phase accumulator that reads a waveform shape: linear interpolation in the shape's table, or
    the shape's getValueAtPhase when it has none. The phase is kept in double precision, in cycles,
    in [0, 1); only the table position is taken at single precision.

    Threads: audio thread only (owned by a voice). Allocates nothing. */
class ShapeOscillator
{
public:
    /** frequency = hz, then samplesPerCycle = sampleRate / hz and the increment as its reciprocal.
        Phase-continuous. */
    void setFrequency (double hz);

    /** sampleRate = rate, then samplesPerCycle = rate / frequency and the increment. Phase-continuous. */
    void setSampleRate (int rate);

    /** The sample at the current phase (0 without a shape), then the phase advances by one sample. */
    float getNextSample();

    // Fields in this order.
    double samplesPerCycle = 0.0;        // sampleRate / frequency
    std::int32_t sampleRate = 44100;     // Hz
    double frequency = 440.0;            // Hz; any value keeps setSampleRate finite before the
                                         // first setFrequency, which owners always call before reading
    double phase = 0.0;                  // cycles, in [0, 1)
    double phaseIncrement = 0.0;         // cycles per sample: 1 / samplesPerCycle
    OscillatorShape_Base* shape = nullptr; // not owned; owners assign it directly
};
