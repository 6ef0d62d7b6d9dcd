#pragma once
// Further waveform shapes built on the shared sine: a soft-clipped triangle and its signed
// square, an eight-harmonic sawtooth, and organ sines with two overtones and a faint band-passed
// noise on their amplitude. Like every shape they sample themselves into a table in
// setSampleRate (not on the audio thread); getValueAtPhase changes state only in the organ sines'
// noise filter and the random source, so no table build may overlap another thread's use.

#include "engine/dsp/BiQuadFilters.h"
#include "engine/dsp/Dynamics.h"
#include "engine/dsp/OscillatorShapes.h"

/** Triangle 0, 1, 0, -1, 0 over the cycle, peaks bent to about +-0.95 by a clipper at 0.9. A
    negative phase is not wrapped: it takes the rising segment. */
class OscillatorShape_Triangle : public OscillatorShape_Base
{
public:
    OscillatorShape_Triangle();
    float getValueAtPhase (float phase) override;

    DSPModule_SoftClipper clipper; // threshold 0.9f (0.89999997615814208984375)
};

/** Sign of the clipped triangle times the clipped square of its magnitude; peaks about +-0.9025. */
class OscillatorShape_Triangle2 : public OscillatorShape_Triangle
{
public:
    OscillatorShape_Triangle2();
    float getValueAtPhase (float phase) override;
};

/** The fundamental at weight 1 plus harmonics 2..8 at 1 / (2i); peaks about +-1.017. */
class OscillatorShape_SawTooth : public OscillatorShape_Base
{
public:
    float getValueAtPhase (float phase) override;
};

/** Shared sine plus overtones at 4x (0.03) and 6x (0.01), its amplitude lowered by up to 0.5 % by
    band-passed noise. Every evaluation advances the noise filter one sample; the filter is never
    reset, so its state carries over between calls and table builds. */
class OscillatorShape_OrganSine : public OscillatorShape_Base
{
public:
    /** Float nearest 0.005 (bits 0x3ba3d70a), the depth of the amplitude noise. */
    static constexpr float noiseDepth = 0.005f;

    OscillatorShape_OrganSine();
    float getValueAtPhase (float phase) override;

    double overtoneRatio1 = 4.0;  // phase multiple of the first overtone
    double overtoneRatio2 = 6.0;  // phase multiple of the second overtone
    double overtoneLevel1 = 0.03;
    double overtoneLevel2 = 0.01;
    DSPModule_SoftClipper clipper;        // output limiter, used by OscillatorShape_OrganSine2 only
    DSPModule_BandPassFilter noiseFilter; // 3 octaves around 0.1 of the evaluation rate
    float outputGain = 1.0f;              // used by OscillatorShape_OrganSine2 only

protected:
    /** The sine with its two overtones, without noise. */
    float overtoneSum (float phase);
    /** One random draw through the noise filter: a value near [0, 1]. */
    float nextNoise();
};

/** The organ sine raised by outputGain (1.5) and limited to +-1 by a clipper at 1.0. */
class OscillatorShape_OrganSine2 : public OscillatorShape_OrganSine
{
public:
    OscillatorShape_OrganSine2();
    float getValueAtPhase (float phase) override;
};
