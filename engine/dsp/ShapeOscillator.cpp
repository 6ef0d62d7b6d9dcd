#include "engine/dsp/ShapeOscillator.h"

#include <cmath>

void ShapeOscillator::setFrequency (double hz)
{
    frequency = hz;
    samplesPerCycle = static_cast<double> (sampleRate) / hz;
    phaseIncrement = 1.0 / samplesPerCycle; // the reciprocal of the stored value, not hz / rate
}

void ShapeOscillator::setSampleRate (int rate)
{
    sampleRate = rate;
    samplesPerCycle = static_cast<double> (rate) / frequency;
    phaseIncrement = 1.0 / samplesPerCycle;
}

float ShapeOscillator::getNextSample()
{
    float sample = 0.0f;

    if (shape != nullptr)
    {
        const auto p = static_cast<float> (phase);

        if (shape->table == nullptr)
        {
            sample = shape->getValueAtPhase (p);
        }
        else
        {
            const std::int32_t size = shape->tableSize;
            const float* table = shape->table;
            const double position = static_cast<double> (size) * static_cast<double> (p);

            // k = trunc (position), at most size - 1: a phase within 2^-25 below 1 rounds p up to
            // 1.0 and then reads the last entry (the value at phase 0) with fraction 1. A NaN phase
            // fails every comparison and keeps k at 0, so no read leaves the table.
            std::int32_t k = 0;
            if (position >= 1.0)
                k = position < static_cast<double> (size) ? static_cast<std::int32_t> (position) : size - 1;

            const double here = static_cast<double> (table[k]);
            const double next = static_cast<double> (table[k + 1]);
            sample = static_cast<float> (here + (next - here) * (position - static_cast<double> (k)));
        }
    }

    phase = phase + phaseIncrement;
    if (phase >= 1.0 || phase < 0.0)
    {
        // For increments in [0, 1) this is one subtraction of 1. A tiny negative phase can round
        // up to exactly 1.0 here; it is the same point of the cycle as 0.
        phase = phase - std::floor (phase);
        if (phase >= 1.0)
            phase = 0.0;
    }

    return sample;
}
