/*
 * Sums nine scaled and shifted readings of another shape. The base constructor fills parallel
 * arrays indexed by partial, and the octave variants then scale some ratios in place, so they rely
 * on its values and index order.
 */
#include "engine/dsp/MultiOrganShapes.h"

namespace
{
// The decimal 3.14159265358979 as a double (not pi): phase offsets are c times this constant.
constexpr double offsetPi = 3.14159265358979;

constexpr double startRatio[OscillatorShape_MultiOrganBase::numPartials] = { 1, 3, 2, 4, 6, 8, 10, 12, 16 };
constexpr double startLevel[OscillatorShape_MultiOrganBase::numPartials] = { 1.25, 0.8, 1.0, 0.8, 0.8, 0.8, 0.6, 0.6, 0.6 };
constexpr double offsetFactor[OscillatorShape_MultiOrganBase::numPartials] = { 0, 0.42, 0.2, 0.14, 0, 0.24, 0.04, 0, 0.46 };
} // namespace

OscillatorShape_MultiOrganBase::OscillatorShape_MultiOrganBase()
{
    for (int k = 0; k < numPartials; ++k)
    {
        partialRatio[k] = startRatio[k];
        partialLevel[k] = startLevel[k];
        partialPhaseOffset[k] = offsetFactor[k] * offsetPi;
        // The gain is worked out once here; a later change to partialLevel does not reach
        // partialAmplitude.
        partialAmplitude[k] = partialLevel[k] * 0.0; // every gain is 0
    }
}

void OscillatorShape_MultiOrganBase::setSampleRate (std::int32_t newSampleRate)
{
    if (baseShape != nullptr)
        baseShape->setSampleRate (newSampleRate);

    // Qualified, because a plain call would come back to this override.
    OscillatorShape_Base::setSampleRate (newSampleRate);
}

float OscillatorShape_MultiOrganBase::getValueAtPhase (float phase)
{
    if (baseShape == nullptr)
        return 0.0f;

    float sum = 0.0f;
    for (int k = 0; k < numPartials; ++k)
    {
        // For k = 1 the offset is about 1.319, so phase 0.5 reads baseShape near 2.819; wrapping
        // is left to that shape.
        const auto q = static_cast<float> (partialRatio[k] * static_cast<double> (phase) + partialPhaseOffset[k]);
        // Partials with gain 0 are evaluated too, so a baseShape with state advances nine times
        // per call.
        sum = static_cast<float> (static_cast<double> (sum)
                                  + static_cast<double> (baseShape->getValueAtPhase (q)) * partialAmplitude[k]);
    }
    return sum;
}

OscillatorShape_MultiOrganOctave5::OscillatorShape_MultiOrganOctave5()
{
    // Takes 16 down to 8. The factors in these constructors are powers of two, so the products are
    // exact.
    partialRatio[8] *= 0.5;
}

OscillatorShape_MultiOrganOctave6::OscillatorShape_MultiOrganOctave6()
{
    // Turns 8, 10, 12 into 4, 5, 6.
    for (int k = 5; k <= 7; ++k)
        partialRatio[k] *= 0.5;
    partialRatio[8] *= 0.25;
}

OscillatorShape_MultiOrganOctave7::OscillatorShape_MultiOrganOctave7()
{
    partialRatio[3] *= 0.5;
    partialRatio[4] *= 0.5;
    for (int k = 5; k <= 7; ++k)
        partialRatio[k] *= 0.25;
    partialRatio[8] *= 0.125;
}

OscillatorShape_MultiOrganOctave8::OscillatorShape_MultiOrganOctave8()
{
    partialRatio[2] *= 0.5;
    partialRatio[3] *= 0.25;
    partialRatio[4] *= 0.25;
    for (int k = 5; k <= 7; ++k)
        partialRatio[k] *= 0.125;
    partialRatio[8] *= 0.0625;
}
