/*
 * Checks the multi organ shapes as constructed: their partial ratios, levels and phase offsets,
 * and the silence that follows from amplitudes of 0. One template check runs for the base and each
 * octave shape, through a list of function pointers. A second test follows a sample rate from an
 * organ shape to the base shape it points to, and confirms that repeating a rate keeps the table.
 */
#include <gtest/gtest.h>

#include "engine/dsp/HarmonicShapes.h"
#include "engine/dsp/MultiOrganShapes.h"

namespace
{

using Partials = double[OscillatorShape_MultiOrganBase::numPartials];

const Partials expectedLevel = { 1.25, 0.8, 1.0, 0.8, 0.8, 0.8, 0.6, 0.6, 0.6 };
// Offsets as fractions of pi, in the same partial order as the levels.
const Partials offsetFactor = { 0, 0.42, 0.2, 0.14, 0, 0.24, 0.04, 0, 0.46 };

template <typename Shape>
void checkFreshShape (const Partials& expectedRatio, const char* name)
{
    Shape shape;
    EXPECT_EQ (shape.baseShape, nullptr) << name;
    for (int k = 0; k < OscillatorShape_MultiOrganBase::numPartials; ++k)
    {
        EXPECT_EQ (shape.partialRatio[k], expectedRatio[k]) << name << " ratio " << k;
        EXPECT_EQ (shape.partialLevel[k], expectedLevel[k]) << name << " level " << k;
        // With each amplitude at 0 the levels and ratios contribute nothing, which is why the
        // values, the table and the lookup below are exactly 0.
        EXPECT_EQ (shape.partialAmplitude[k], 0.0) << name << " gain " << k;
        // An exact comparison: the factor must be multiplied by this same shortened decimal of pi,
        // as M_PI would give different bits.
        EXPECT_EQ (shape.partialPhaseOffset[k], offsetFactor[k] * 3.14159265358979) << name << " offset " << k;
    }
    EXPECT_EQ (shape.partialPhaseOffset[1], 1.3194689145077119) << name << ": 0.42 times the decimal pi";

    for (float phase : { 0.0f, 0.25f, 1.7f, -3.0f })
        EXPECT_EQ (shape.getValueAtPhase (phase), 0.0f) << name << " at phase " << phase;

    // baseShape is still null here, so setting the rate must work without a base shape.
    shape.setSampleRate (44100);
    ASSERT_EQ (shape.tableSize, 881) << name;
    ASSERT_NE (shape.table, nullptr) << name;
    for (int i = 0; i <= shape.tableSize; ++i)
        ASSERT_EQ (shape.table[i], 0.0f) << name << " entry " << i;
    EXPECT_EQ (shape.lookupValue (0.3f), 0.0f) << name;
}

TEST (MultiOrganShapes, FreshInstancesAreSilentWithTheirPartialTables)
{
    using Check = void (*) (const Partials&, const char*);
    struct Case { Check check; Partials ratio; const char* name; };
    // In octaves 5 to 8 the ratios are halved until they are no greater than 12, 6, 3 and 1.5. For
    // example, 10 becomes 5, then 2.5, then 1.25. The second partial is the exception and keeps
    // its 3 in octave 8.
    const Case cases[] = {
        { &checkFreshShape<OscillatorShape_MultiOrganBase>, { 1, 3, 2, 4, 6, 8, 10, 12, 16 }, "base" },
        { &checkFreshShape<OscillatorShape_MultiOrganOctave1>, { 1, 3, 2, 4, 6, 8, 10, 12, 16 }, "octave 1" },
        { &checkFreshShape<OscillatorShape_MultiOrganOctave2>, { 1, 3, 2, 4, 6, 8, 10, 12, 16 }, "octave 2" },
        { &checkFreshShape<OscillatorShape_MultiOrganOctave3>, { 1, 3, 2, 4, 6, 8, 10, 12, 16 }, "octave 3" },
        { &checkFreshShape<OscillatorShape_MultiOrganOctave4>, { 1, 3, 2, 4, 6, 8, 10, 12, 16 }, "octave 4" },
        { &checkFreshShape<OscillatorShape_MultiOrganOctave5>, { 1, 3, 2, 4, 6, 8, 10, 12, 8 }, "octave 5: top partial down an octave" },
        { &checkFreshShape<OscillatorShape_MultiOrganOctave6>, { 1, 3, 2, 4, 6, 4, 5, 6, 4 }, "octave 6" },
        { &checkFreshShape<OscillatorShape_MultiOrganOctave7>, { 1, 3, 2, 2, 3, 2, 2.5, 3, 2 }, "octave 7" },
        { &checkFreshShape<OscillatorShape_MultiOrganOctave8>, { 1, 3, 1, 1, 1.5, 1, 1.25, 1.5, 1 }, "octave 8" },
    };
    for (const auto& c : cases)
        c.check (c.ratio, c.name);
}

TEST (MultiOrganShapes, SetSampleRateReachesTheBaseShapeFirstThenBuildsItsOwnTable)
{
    OscillatorShape_Triangle triangle;
    OscillatorShape_MultiOrganOctave3 organ;
    // The organ holds a plain pointer, so the triangle is declared first and outlives it.
    organ.baseShape = &triangle;

    organ.setSampleRate (48000);
    EXPECT_EQ (triangle.sampleRate, 48000);
    ASSERT_EQ (triangle.tableSize, 959);
    EXPECT_EQ (organ.sampleRate, 48000);
    ASSERT_EQ (organ.tableSize, 959);
    for (int i = 0; i <= organ.tableSize; ++i)
        ASSERT_EQ (organ.table[i], 0.0f) << "zero gains give zeros, entry " << i;

    const float* before = organ.table;
    organ.setSampleRate (48000);
    EXPECT_EQ (organ.table, before) << "the same rate keeps the table";
}

} // namespace
