/*
 * Checks the level curve of DSPModule_ADSR against points worked out by hand, then uses that curve
 * as the reference for DSPModule_ADSRLevels, the form that serves whole blocks. Times are sample
 * positions counted from the start of the attack, and a level is read by time alone. setEnvelope
 * and startRelease change the state that later reads depend on, so the order of these calls within
 * a test is part of what is checked. The last test compares at with getLevelAt bit for bit, then
 * holds fill and countAbove to at.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <type_traits>

#include "engine/dsp/Envelope.h"

namespace
{

static_assert (std::is_base_of_v<DSPModule_Base, DSPModule_ADSR>);
// A virtual destructor in the base would make this one virtual too, so this also shows the base
// has none: deleting an envelope through a DSPModule_Base pointer is undefined behaviour.
static_assert (! std::has_virtual_destructor_v<DSPModule_ADSR>);

struct Point { int t; float level; const char* why; };

// EXPECT instead of ASSERT lets the remaining points run after a mismatch. The comparison allows 4
// units in the last place, because decimals such as 0.93 have no exact float.
void expectCurve (const DSPModule_ADSR& envelope, std::initializer_list<Point> points, const char* setting)
{
    for (const auto& p : points)
        EXPECT_FLOAT_EQ (envelope.getLevelAt (p.t), p.level) << setting << ", t = " << p.t << ": " << p.why;
}

TEST (Envelope, CurveWithTheConstructorsSettings)
{
    const DSPModule_ADSR envelope;
    // These points correspond to attack 2000, decay 5000, sustain 0.65 and an even split. The knee
    // lies at 2000 + 2500 = 4500 with level (1 + 0.65) / 2 = 0.825, so t = 3000 is 0.4 of the way
    // down the first segment: 1 - 0.4 * 0.175 = 0.93.
    expectCurve (envelope, {
        {      0, 0.0f,   "attack starts from silence" },
        {   1000, 0.5f,   "half way up the attack" },
        {   2000, 1.0f,   "peak at the end of the attack" },
        {   3000, 0.93f,  "first decay segment" },
        {   4500, 0.825f, "the knee sits at the midpoint level" },
        {   7000, 0.65f,  "sustain from the end of the decay" },
        { 500000, 0.65f,  "sustain holds" },
    }, "constructor");
}

TEST (Envelope, ReleaseAndRestartedRelease)
{
    DSPModule_ADSR envelope;
    envelope.startRelease (10000);
    EXPECT_TRUE (envelope.isReleased);
    EXPECT_FALSE (envelope.wasReleasedBefore);
    expectCurve (envelope, {
        {  1000, 0.5f,   "a first release leaves earlier times on the held curve" },
        { 10000, 0.65f,  "the release starts from the level reached" },
        { 20000, 0.325f, "half way down" },
        { 30000, 0.0f,   "silent at the end of the release" },
        { 90000, 0.0f,   "and after it" },
    }, "released at 10000");

    // With no setEnvelope in between, this counts as a restart. The start level is the one the old
    // release had reached, 0.65 * (1 - 10000 / 20000) = 0.325, and the full 20000 samples run
    // again from here.
    envelope.startRelease (20000);
    EXPECT_FLOAT_EQ (envelope.releaseLevel, 0.325f);
    EXPECT_TRUE (envelope.wasReleasedBefore);
    expectCurve (envelope, {
        {  1000, 0.325f,  "before a restarted release the restart level holds" },
        { 15000, 0.325f,  "the old release curve is no longer used" },
        { 30000, 0.1625f, "half way down the restarted release" },
        { 40000, 0.0f,    "silent at its end" },
    }, "restarted at 20000");
}

TEST (Envelope, CurveWithAVoicesSettings)
{
    DSPModule_ADSR envelope;
    envelope.decaySplit = 0.25f;
    // The decay splits into 63372 and 190116 samples, while the knee level stays half way between
    // peak and sustain. So t = 158744 is 63686 + 95058, the middle of the second segment, half way
    // from 0.5 to 0.
    envelope.setEnvelope (314, 253488, 0.0f, 4410);
    expectCurve (envelope, {
        {    157, 0.5f, "half way up a short attack" },
        {    314, 1.0f, "peak" },
        {  63686, 0.5f, "knee a quarter of the decay after the attack (half = 63372)" },
        { 158744, 0.25f, "the second half of the drop takes three quarters of the decay" },
        { 253802, 0.0f, "sustain 0 at the end of the decay" },
    }, "314/253488/0/4410, split 0.25");

    // setEnvelope leaves decaySplit alone: the knee is at 0.25 * 8820 = 2205, not at 4410.
    envelope.setEnvelope (0, 8820, 0.0f, 882);
    expectCurve (envelope, {
        {    0, 1.0f, "no attack: the envelope starts at its peak" },
        { 2205, 0.5f, "knee" },
        { 8820, 0.0f, "end of the decay" },
    }, "0/8820/0/882, split 0.25");
}

TEST (Envelope, ZeroLengthSegments)
{
    DSPModule_ADSR noDecay;
    // With no decay the curve steps from 0.99 straight to the sustain at t = 100, so the peak of 1
    // is never returned for a whole sample.
    noDecay.setEnvelope (100, 0, 0.4f, 50);
    expectCurve (noDecay, {
        {  99, 0.99f, "attack as usual" },
        { 100, 0.4f,  "no decay: sustain right after the attack" },
    }, "decay 0");

    DSPModule_ADSR noRelease;
    noRelease.setEnvelope (2000, 5000, 0.65f, 0);
    // At the release start the elapsed fraction would be 0 / 0 for a length of 0, so this case
    // needs its own answer: silence from that very sample.
    noRelease.startRelease (5000);
    expectCurve (noRelease, {
        { 3000, 0.93f,     "the unchanged curve before the release" },
        { 5000, 0.0f,     "no release: silent from its start" },
        { 6000, 0.0f,     "and after it" },
    }, "release 0");

    DSPModule_ADSR silentSustain;
    silentSustain.setEnvelope (10, 10, 0.0f, 100);
    silentSustain.startRelease (50);
    expectCurve (silentSustain, {
        { 50, 0.0f, "released from sustain 0" },
        { 99, 0.0f, "stays at 0" },
    }, "sustain 0");
}

// startRelease takes its level under the releaseSamples in force at that moment.
TEST (Envelope, ChangingTheReleaseLengthWhileReleasing)
{
    DSPModule_ADSR changedFirst;
    changedFirst.startRelease (10000);
    // A quarter of the 20000 samples has passed: 0.65 * 0.75 = 0.4875.
    EXPECT_FLOAT_EQ (changedFirst.getLevelAt (15000), 0.4875f);
    // The same 5000 elapsed samples are now half of the release, hence 0.65 * 0.5 = 0.325. A
    // caller that wants no jump must restart the release before changing its length, as the second
    // half of this test does.
    changedFirst.releaseSamples = 10000;
    EXPECT_FLOAT_EQ (changedFirst.getLevelAt (15000), 0.325f) << "the elapsed fraction is recomputed: the level jumps";
    changedFirst.startRelease (15000);
    EXPECT_FLOAT_EQ (changedFirst.releaseLevel, 0.325f) << "the restart starts from the recomputed level";

    DSPModule_ADSR restartedFirst;
    restartedFirst.startRelease (10000);
    restartedFirst.startRelease (15000);
    // The restart has already stored 0.4875 as its start level, and at t = 15000 no time has
    // elapsed, so the new length cannot move that level. At 20000 half of the new length is gone:
    // 0.4875 / 2 = 0.24375.
    restartedFirst.releaseSamples = 10000;
    EXPECT_FLOAT_EQ (restartedFirst.getLevelAt (15000), 0.4875f) << "a restart before the change continues from the level reached";
    EXPECT_FLOAT_EQ (restartedFirst.getLevelAt (20000), 0.24375f);
}

TEST (Envelope, SetEnvelopeReturnsToTheHeldCurve)
{
    DSPModule_ADSR envelope;
    envelope.startRelease (1000);
    // The second call is needed to set wasReleasedBefore, whose survival through setEnvelope is
    // checked below.
    envelope.startRelease (3000);
    ASSERT_TRUE (envelope.wasReleasedBefore);

    envelope.setEnvelope (100, 200, 0.5f, 300);
    EXPECT_FALSE (envelope.isReleased);
    EXPECT_EQ (envelope.releaseStart, 0);
    EXPECT_TRUE (envelope.wasReleasedBefore) << "kept until the next startRelease";
    expectCurve (envelope, {
        {   0, 0.0f, "the new attack from t = 0" },
        {  50, 0.5f, "half way up the new attack" },
        { 400, 0.5f, "the new sustain" },
    }, "after setEnvelope");

    // wasReleasedBefore records whether the envelope was in release when startRelease was called.
    // setEnvelope cleared isReleased, so this call counts as a first release, and t = 50 is read
    // from the attack (50 / 100) instead of from a fixed restart level.
    envelope.startRelease (400);
    EXPECT_FALSE (envelope.wasReleasedBefore) << "the first release after setEnvelope";
    EXPECT_FLOAT_EQ (envelope.getLevelAt (50), 0.5f) << "a first release leaves earlier times held";
}

TEST (Envelope, LevelDependsOnlyOnTime)
{
    DSPModule_ADSR envelope;
    envelope.decaySplit = 0.25f;
    const float first = envelope.getLevelAt (3333);
    // The reads jump forwards and backwards on purpose. A cached segment or a running level inside
    // getLevelAt would make the repeated read differ.
    for (int t : { 0, 99999, 12, 4500 })
        envelope.getLevelAt (t);
    EXPECT_EQ (envelope.getLevelAt (3333), first);
}

} // namespace

// The voice's per-block form of the envelope must give getLevelAt's bits at every time, in every
// segment: attack, both decay segments, sustain, release, a restarted release and the edge lengths.
TEST (Envelope, BlockLevelsEqualGetLevelAtEverywhere)
{
    // A negative releaseAt or restartAt means that call is left out.
    struct Case { int attack, decay, release; float sustain, split; int releaseAt, restartAt; const char* why; };
    const Case cases[] = {
        { 314, 253488, 4410, 0.0f, 0.25f, -1, -1, "a held voice's main envelope" },
        { 0, 8820, 441, 0.0f, 0.25f, 3000, -1, "attack envelope, released in the decay" },
        { 1058, 126744, 20000, 0.65f, 0.5f, 2000, 9000, "released, then released again later" },
        { 500, 0, 0, 0.3f, 0.25f, 700, -1, "no decay, no release length" },
        { 100, 1000, 50000, 0.5f, 0.1f, 50, 20, "release restarted before the first start" },
    };
    for (const auto& c : cases)
    {
        DSPModule_ADSR e;
        e.decaySplit = c.split;
        // A peak other than 1 exposes code that assumes full scale, and puts the 0.89 threshold
        // used below just under the top.
        e.peakLevel = 0.9f;
        e.setEnvelope (c.attack, c.decay, c.sustain, c.release);
        if (c.releaseAt >= 0) e.startRelease (c.releaseAt);
        if (c.restartAt >= 0) e.startRelease (c.restartAt);
        // Built after the settings and the releases, so that it describes the finished envelope.
        const DSPModule_ADSRLevels levels (e);
        // Single steps cover the short segments; from 20000 on, steps of 37 keep the long decays
        // affordable. The start at -5 includes times before the attack.
        for (int t = -5; t < 300000; t += (t < 20000 ? 1 : 37))
        {
            const float a = e.getLevelAt (t), b = levels.at (t);
            // Comparing bytes is stricter than ==, which would accept 0 and -0 as equal.
            ASSERT_EQ (std::memcmp (&a, &b, sizeof (float)), 0) << c.why << " at t = " << t << ": " << a << " vs " << b;
        }

        // Whole blocks at once, across every segment boundary, as the voice lanes take them.
        std::vector<float> block (1030);
        // The stride of 97 is shorter than the 512 and 1030 blocks, so these overlap and meet a
        // boundary at many different offsets. Later starts are 4099 apart.
        for (std::int64_t t0 = -5; t0 < 300000; t0 += (t0 < 12000 ? 97 : 4099))
            for (const int n : { 1, 7, 512, 1030 })
            {
                const bool constant = levels.fill (t0, n, block.data());
                bool allSame = true;
                for (int k = 0; k < n; ++k)
                {
                    const float a = levels.at (t0 + k);
                    ASSERT_EQ (std::memcmp (&a, &block[(size_t) k], sizeof (float)), 0) << c.why << ": fill from " << t0 << ", k = " << k;
                    allSame = allSame && std::memcmp (&a, &block[0], sizeof (float)) == 0;
                }
                // The check goes one way: a block reported constant must hold a single bit
                // pattern, but a constant block that goes unreported still passes.
                EXPECT_TRUE (allSame || ! constant) << c.why << ": a block called constant from " << t0;

                // The count above a threshold (the voice's gate, mid-way, near the peak), level by
                // level: rising through the attack, falling through the decays and releases.
                for (const float threshold : { 0.0001f, 0.3f, 0.89f })
                {
                    int above = 0;
                    for (int k = 0; k < n; ++k)
                        above += levels.at (t0 + k) > threshold ? 1 : 0;
                    // The comparison is strict, so a level equal to the threshold is not counted.
                    ASSERT_EQ (levels.countAbove (t0, n, threshold), above) << c.why << ": from " << t0 << ", " << n << " above " << threshold;
                }
            }
    }
}
