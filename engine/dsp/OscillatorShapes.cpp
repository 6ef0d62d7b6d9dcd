#include "engine/dsp/OscillatorShapes.h"

#include "engine/dsp/RandomSource.h"

#include <cmath>

#include "engine/dsp/SoundMath.h"
#include <cstddef>

namespace
{
// The decimal 6.28318530717958 as a double: seven units in the last place below the double
// nearest 2 pi. The decimal, not 2 pi, is the constant the sine tables are built with.
constexpr double sineCycleToRadians = 6.28318530717958;

// The rate the module-wide sine table is sampled for, whatever the host runs at (3839 steps).
constexpr std::int32_t sharedSineRate = 192000;
} // namespace

OscillatorShape_PureSine sharedPureSine;

//==============================================================================
OscillatorShape_Base::~OscillatorShape_Base()
{
    delete[] table;
}

void OscillatorShape_Base::setSampleRate (std::int32_t newSampleRate)
{
    if (newSampleRate == sampleRate && table != nullptr)
        return;

    // From here until the new table is filled the shape holds none: an allocation failure
    // propagates to the caller and leaves the shape without a table, with the new rate stored.
    sampleRate = newSampleRate;
    delete[] table;
    table = nullptr;
    tableSize = 0;

    // The product is exact in double precision before the truncation.
    const auto steps = static_cast<std::int32_t> (static_cast<double> (newSampleRate)
                                                  * static_cast<double> (tableStepsPerHz));

    // Below 51 Hz there is not one whole step: keep no table, so no read can leave it; readers
    // then compute the waveform directly, as before the first rate.
    if (steps < 1)
        return;

    table = new float[static_cast<std::size_t> (steps) + 1];
    tableSize = steps;
    fillTable();
}

float OscillatorShape_Base::getValueAtPhase (float)
{
    return 0.0f;
}

void OscillatorShape_Base::fillTable()
{
    if (sampleRate == 0 || table == nullptr)
        return;

    // Float division is correctly rounded: the float nearest 1 / tableSize.
    const float step = 1.0f / static_cast<float> (tableSize);
    float phase = 0.0f;

    for (std::int32_t i = 0; i < tableSize; ++i)
    {
        table[i] = getValueAtPhase (phase);
        phase = phase + step; // accumulates in single precision, drifting slightly from i / tableSize
    }

    // A fresh evaluation at phase 0 (not a copy of entry 0), so interpolation needs no wrap.
    table[tableSize] = getValueAtPhase (0.0f);
}

float OscillatorShape_Base::lookupValue (float phase)
{
    float p = phase - std::trunc (phase); // exact; keeps the sign of phase

    if (p < 0.0f)
    {
        p = p + 1.0f;
        if (p >= 1.0f) // p was in [-2^-25, 0): the sum rounds to 1.0
            p = 0.0f;
    }

    if (table == nullptr)
        return getValueAtPhase (p);

    const double position = static_cast<double> (tableSize) * static_cast<double> (p);

    // For finite phases position lies in [0, tableSize) and k is its truncation. A non-finite
    // phase makes position NaN: every comparison fails, k stays 0 and the result is NaN, with no
    // read outside the table.
    std::int32_t k = 0;
    if (position >= 1.0)
        k = position < static_cast<double> (tableSize) ? static_cast<std::int32_t> (position) : tableSize - 1;

    const double fraction = position - static_cast<double> (k);
    const double here = static_cast<double> (table[k]);
    const double next = static_cast<double> (table[k + 1]);
    return static_cast<float> (here + (next - here) * fraction);
}

//==============================================================================
OscillatorShape_PureSine::OscillatorShape_PureSine()
{
    setSampleRate (sharedSineRate);
}

float OscillatorShape_PureSine::getValueAtPhase (float phase)
{
    return static_cast<float> (soundSine (static_cast<double> (phase) * sineCycleToRadians));
}

//==============================================================================
float OscillatorShape_Sine::getValueAtPhase (float phase)
{
    const float s = sharedPureSine.lookupValue (phase);
    const float r = randomUnit(); // drawn after the lookup

    // Factor in (0.995, 1]: the jitter only ever lowers the amplitude.
    return static_cast<float> (static_cast<double> (s)
                               * (1.0 - static_cast<double> (r) * static_cast<double> (jitterDepth)));
}

//==============================================================================
float OscillatorShape_OddHarmonics::getValueAtPhase (float phase)
{
    float sum = 0.0f;

    for (int i = 2; i <= 15; ++i)
    {
        float weight = 1.0f / static_cast<float> (i * i); // the float nearest 1 / (i * i)
        if (i % 4 == 3)
            weight = -weight;

        const auto harmonicPhase = static_cast<float> (static_cast<double> (i) * static_cast<double> (phase));
        const float h = sharedPureSine.lookupValue (harmonicPhase);
        sum = static_cast<float> (static_cast<double> (sum) + static_cast<double> (h) * static_cast<double> (weight));
    }

    return sum;
}
