#pragma once
// Multi-octave organ shapes: a sum of nine partials of another shape (`baseShape`), each with its
// own phase multiplier, gain and phase offset. Variants 5 to 8 fold upper partials down by whole
// octaves. As constructed there is no base shape and every gain is 0, and no operation changes
// either, so every instance yields 0 at every phase and builds a table of zeros. Thread rules are
// those of every shape: setSampleRate only while no other thread reads the shape.

#include "engine/dsp/OscillatorShapes.h"

class OscillatorShape_MultiOrganBase : public OscillatorShape_Base
{
public:
    static constexpr int numPartials = 9;

    OscillatorShape_MultiOrganBase();

    /** Passes the rate on to baseShape when there is one, then builds this shape's own table. */
    void setSampleRate (std::int32_t newSampleRate) override;

    /** Sum of baseShape's direct values at ratio * phase + offset (phase not wrapped), weighted by
        partialAmplitude; 0 without a baseShape. */
    float getValueAtPhase (float phase) override;

    double partialRatio[numPartials];       // phase multiplier per partial
    double partialAmplitude[numPartials];   // gain per partial in the sum
    double partialPhaseOffset[numPartials]; // added to the scaled phase, in cycles
    double partialLevel[numPartials];       // level from which the gain is computed at construction
    OscillatorShape_Base* baseShape = nullptr; // not owned
};

/** Partial ratios 1, 3, 2, 4, 6, 8, 10, 12, 16. */
class OscillatorShape_MultiOrganOctave1 : public OscillatorShape_MultiOrganBase {};
class OscillatorShape_MultiOrganOctave2 : public OscillatorShape_MultiOrganBase {};
class OscillatorShape_MultiOrganOctave3 : public OscillatorShape_MultiOrganBase {};
class OscillatorShape_MultiOrganOctave4 : public OscillatorShape_MultiOrganBase {};

/** Partial ratios 1, 3, 2, 4, 6, 8, 10, 12, 8. */
class OscillatorShape_MultiOrganOctave5 : public OscillatorShape_MultiOrganBase
{
public:
    OscillatorShape_MultiOrganOctave5();
};

/** Partial ratios 1, 3, 2, 4, 6, 4, 5, 6, 4. */
class OscillatorShape_MultiOrganOctave6 : public OscillatorShape_MultiOrganBase
{
public:
    OscillatorShape_MultiOrganOctave6();
};

/** Partial ratios 1, 3, 2, 2, 3, 2, 2.5, 3, 2. */
class OscillatorShape_MultiOrganOctave7 : public OscillatorShape_MultiOrganBase
{
public:
    OscillatorShape_MultiOrganOctave7();
};

/** Partial ratios 1, 3, 1, 1, 1.5, 1, 1.25, 1.5, 1. */
class OscillatorShape_MultiOrganOctave8 : public OscillatorShape_MultiOrganBase
{
public:
    OscillatorShape_MultiOrganOctave8();
};
