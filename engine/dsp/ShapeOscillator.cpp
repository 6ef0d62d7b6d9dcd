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
