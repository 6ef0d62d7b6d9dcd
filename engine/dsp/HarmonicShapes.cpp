/*
 * Computes waveform values directly from a phase counted in cycles. The triangles are built from
 * straight segments and a clipper, and the others add up lookups in the shared sine. The second
 * triangle and the second organ sine reuse their parent's calculation and clipper with a further
 * step of their own. Organ values also depend on how many evaluations came before, because each
 * one moves the noise filter on.
 */
#include "engine/dsp/HarmonicShapes.h"

#include <cmath>

#include "engine/dsp/RandomSource.h"

namespace
{
// s(x): the shared sine, wrapped into one cycle and interpolated.
float sharedSine (float phase)
{
    return sharedPureSine.lookupValue (phase);
}
} // namespace

//==============================================================================
OscillatorShape_Triangle::OscillatorShape_Triangle()
{
    clipper.setThreshold (0.9f);
}

float OscillatorShape_Triangle::getValueAtPhase (float phase)
{
    const float q = phase - std::trunc (phase); // exact; stays negative for a negative phase
    const double qd = static_cast<double> (q);

    float t;
    // The segments meet at their ends: 1 at q = 0.25 and -1 at q = 0.75. The clipper then turns
    // these peaks into 0.9 + 0.1 / 2 = 0.95.
    if (q < 0.25f)
        t = static_cast<float> (4.0 * qd);
    else if (q < 0.75f)
        t = static_cast<float> (1.0 - (qd - 0.25) * 4.0);
    else
        t = static_cast<float> ((qd - 0.75) * 4.0 - 1.0);

    return clipper.processSample (t);
}

//==============================================================================
OscillatorShape_Triangle2::OscillatorShape_Triangle2()
{
    // The clipper is inherited, so this threshold governs both passes: the one on the triangle and
    // the one on its square.
    clipper.setThreshold (0.9f);
}

float OscillatorShape_Triangle2::getValueAtPhase (float phase)
{
    // Qualified, non-virtual call: the virtual one would come back here.
    const float t = OscillatorShape_Triangle::getValueAtPhase (phase);
    const auto square = static_cast<float> (static_cast<double> (t) * static_cast<double> (t));
    const float y = clipper.processSample (square);
    // Squaring loses the sign, so it is put back from t.
    return t < 0.0f ? -y : y;
}

//==============================================================================
float OscillatorShape_SawTooth::getValueAtPhase (float phase)
{
    // The loop starts at 1 on top of s(p): after the halving the fundamental weighs 1.
    float sum = sharedSine (phase);

    for (int i = 1; i <= 8; ++i)
    {
        // The product may run over many cycles; sharedSine does the wrapping.
        const auto harmonicPhase = static_cast<float> (static_cast<double> (i) * static_cast<double> (phase));
        const double weight = 1.0 / static_cast<double> (static_cast<float> (i));
        sum = static_cast<float> (static_cast<double> (sum)
                                  + static_cast<double> (sharedSine (harmonicPhase)) * weight);
    }

    // Halving turns the loop's weights 1 / i into 1 / (2i), so harmonic 2 ends at 0.25 and
    // harmonic 8 at 0.0625.
    return static_cast<float> (static_cast<double> (sum) * 0.5);
}

//==============================================================================
OscillatorShape_OrganSine::OscillatorShape_OrganSine()
{
    clipper.setThreshold (1.5f);
    noiseFilter.setQ (3.0f);
    noiseFilter.setFrequency (0.1f);
}

float OscillatorShape_OrganSine::overtoneSum (float phase)
{
    const double p = static_cast<double> (phase);
    float d = sharedSine (phase);

    const auto phase1 = static_cast<float> (p * overtoneRatio1);
    d = static_cast<float> (static_cast<double> (d) + static_cast<double> (sharedSine (phase1)) * overtoneLevel1);

    const auto phase2 = static_cast<float> (p * overtoneRatio2);
    d = static_cast<float> (static_cast<double> (d) + static_cast<double> (sharedSine (phase2)) * overtoneLevel2);

    return d;
}

float OscillatorShape_OrganSine::nextNoise()
{
    // Each call uses up a random draw and a filter step, so the same phase need not give the same
    // value twice.
    return noiseFilter.processSample (randomUnit());
}

float OscillatorShape_OrganSine::getValueAtPhase (float phase)
{
    const float d = overtoneSum (phase);
    const float n = nextNoise();
    // Noise of 1 lowers the amplitude to 0.995 of d, and noise of 0 leaves it whole.
    return static_cast<float> ((1.0 - static_cast<double> (n) * static_cast<double> (noiseDepth))
                               * static_cast<double> (d));
}

//==============================================================================
OscillatorShape_OrganSine2::OscillatorShape_OrganSine2()
{
    // Replaces the 1.5 set by the parent constructor, which has already run. At threshold 1.0 the
    // clipper is a plain limit: larger samples give (1 + 1) / 2 = 1.
    clipper.setThreshold (1.0f);
    outputGain = 1.5f;
}

float OscillatorShape_OrganSine2::getValueAtPhase (float phase)
{
    const float d = overtoneSum (phase);
    const float n = nextNoise();
    // Repeats the parent's formula with the gain inside, so the product is rounded to float once.
    // Without noise, d = 0.6 becomes 0.9 and passes, while d = 0.8 becomes 1.2 and is limited to
    // 1.
    const auto raised = static_cast<float> ((1.0 - static_cast<double> (n) * static_cast<double> (noiseDepth))
                                            * static_cast<double> (d) * static_cast<double> (outputGain));
    return clipper.processSample (raised);
}
