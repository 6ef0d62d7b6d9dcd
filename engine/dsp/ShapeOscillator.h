#pragma once

#include "engine/dsp/OscillatorShapes.h"

#include <cmath>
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

    /** getNextSample for a shape known to have a table: table and size as that shape holds them
        (the voice checks once per block). The same sample and phase step. */
    float getNextTableSample (const float* table, std::int32_t size) noexcept;

    // Fields in this order.
    double samplesPerCycle = 0.0;        // sampleRate / frequency
    std::int32_t sampleRate = 44100;     // Hz
    double frequency = 440.0;            // Hz; any value keeps setSampleRate finite before the
                                         // first setFrequency, which owners always call before reading
    double phase = 0.0;                  // cycles, in [0, 1)
    double phaseIncrement = 0.0;         // cycles per sample: 1 / samplesPerCycle
    OscillatorShape_Base* shape = nullptr; // not owned; owners assign it directly

    /** The phase step of getNextSample alone, for a caller whose product with the sample is
        known without it. */
    void advancePhase() noexcept;

private:
    float readTable (const float* table, std::int32_t size) const noexcept;
};

// Inline: every voice calls it two to six times per sample.
inline float ShapeOscillator::readTable (const float* table, std::int32_t size) const noexcept
{
    const auto p = static_cast<float> (phase);
    const double position = static_cast<double> (size) * static_cast<double> (p);

    // k = trunc (position), at most size - 1: a phase within 2^-25 below 1 rounds p up to
    // 1.0 and then reads the last entry (the value at phase 0) with fraction 1. A NaN phase
    // fails every comparison and keeps k at 0, so no read leaves the table.
    std::int32_t k = 0;
    if (position >= 1.0)
        k = position < static_cast<double> (size) ? static_cast<std::int32_t> (position) : size - 1;

    const double here = static_cast<double> (table[k]);
    const double next = static_cast<double> (table[k + 1]);
    return static_cast<float> (here + (next - here) * (position - static_cast<double> (k)));
}

inline void ShapeOscillator::advancePhase() noexcept
{
    phase = phase + phaseIncrement;
    if (phase >= 1.0 || phase < 0.0)
    {
        // For increments in [0, 1) this is one subtraction of 1. A tiny negative phase can round
        // up to exactly 1.0 here; it is the same point of the cycle as 0.
        phase = phase - std::floor (phase);
        if (phase >= 1.0)
            phase = 0.0;
    }
}

inline float ShapeOscillator::getNextTableSample (const float* table, std::int32_t size) noexcept
{
    const float sample = readTable (table, size);
    advancePhase();
    return sample;
}

inline float ShapeOscillator::getNextSample()
{
    float sample = 0.0f;

    if (shape != nullptr)
    {
        if (shape->table == nullptr)
            sample = shape->getValueAtPhase (static_cast<float> (phase));
        else
            sample = readTable (shape->table, shape->tableSize);
    }

    advancePhase();
    return sample;
}
