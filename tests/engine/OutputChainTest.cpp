// The output chain's block settings (compressor times, vibrato sweep, overdrive tuning) and the
// channel-pressure glide that alone lets the vibrato's mix (and the modulation wheel) count.
#include "OrganFixture.h"

// Renders blocks and then reads the output chain's settings from the organ. Those fixed by the
// sample rate are in place after one block, while the vibrato's LFO step and wet gain stay at 0
// until channel pressure differs from its smoothed value. That difference starts a
// sample-by-sample glide, and with it the modulation wheel begins to count in the mix.
TEST (OutputChain, blockSettingsAtEachRate)
{
    struct Case { double rate; int attack, release; const char* why; };
    // Times become samples by cutting off the fraction: 48000 * 0.005f is about 239.999995, so
    // 239, and 44100 * 0.005f is just under 220.5, so 220.
    const Case cases[] = {
        { 44100, 220, 2205, "0.005 as 0x3ba3d70a" },
        { 48000, 239, 2400, "239, not 240: the float 0.005 lies below 0.005" },
        { 96000, 479, 4800, "96 kHz" },
    };
    for (const auto& c : cases)
    {
        OrganDriver d;
        d.prepare (c.rate, 512);
        d.block (512);
        const VorlaneOrgan& o = *d.organ;
        EXPECT_EQ (o.outputCompressor.attackSamples, c.attack) << c.why;
        EXPECT_EQ (o.outputCompressor.releaseSamples, c.release) << c.why;
        EXPECT_EQ (o.outputCompressor.ratio, 4.0f) << c.why;
        EXPECT_EQ (o.outputCompressor.threshold, 0.95f) << c.why;
        EXPECT_EQ (o.outputOverdrive.drive, 1.0f);
        EXPECT_EQ (o.outputOverdrive.outputGain, 3.0f);
        // The rate passes through float, its reciprocal is taken in double and the product is
        // rounded to float; the expected value repeats this order so that it matches to the last
        // bit.
        EXPECT_EQ (o.outputOverdrive.bandFrequency, (float) (1500.0 * (1.0 / (double) (float) c.rate)));
        EXPECT_EQ (o.outputOverdrive.lowPassFrequency, (float) (8000.0 * (1.0 / (double) (float) c.rate)));
        EXPECT_EQ (o.outputOverdrive.clipThreshold, 0.8f) << "left as constructed";
    }
}

TEST (OutputChain, vibratoSweepsBetween1753975And1776025SamplesAt44100)
{
    OrganDriver d;
    d.prepare (44100, 512);
    d.block (512);
    const auto& v = d.organ->vibrato;
    EXPECT_NEAR (v.modDepth, 22.05f, 1e-4);
    EXPECT_EQ (v.modCentre, 1764.0f);
    // 1764 + 1 - 22.05 / 2 = 1753.975 samples; the other end adds the same 11.025 instead.
    EXPECT_NEAR (v.modCentre + 1.0f - v.modDepth * 0.5f, 1753.975f, 1e-3);
    EXPECT_NEAR (v.modCentre + 1.0f + v.modDepth * 0.5f, 1776.025f, 1e-3);
    EXPECT_EQ (v.modPhaseStep, 0.0f) << "the LFO stands still until the first glide step";
    EXPECT_EQ (v.wetGain, 0.0f);
    EXPECT_EQ (v.dryGain, 1.0f);
}

TEST (OutputChain, modWheelCountsOnlyOncePressureHasMovedTheGlide)
{
    // The same notes with the wheel at 127 or at 0: identical until channel pressure arrives.
    std::vector<float> out[2];
    for (int k = 0; k < 2; ++k)
    {
        onFreshThread ([&]
        {
            OrganDriver d;
            d.prepare (44100, 512);
            // Sent before the notes, the wheel finds no sounding voice whose release lengths it
            // would change, so the two runs differ in the wheel value alone.
            d.controller (1, k == 0 ? 127 : 0);
            d.noteOn (60, 100);
            d.noteOn (67, 100);
            for (int b = 0; b < 8; ++b)
            {
                if (b == 6)
                    d.pressure (127);
                d.block (512);
                const auto left = d.channel (0);
                out[k].insert (out[k].end(), left.begin(), left.end());
            }
        });
    }
    ASSERT_EQ (out[0].size(), out[1].size());
    EXPECT_TRUE (std::equal (out[0].begin(), out[0].begin() + 6 * 512, out[1].begin()))
        << "with the mix at 0 the vibrato passes its input exactly, whatever the wheel says";
    EXPECT_FALSE (std::equal (out[0].begin() + 6 * 512, out[0].end(), out[1].begin() + 6 * 512))
        << "after pressure the wheel's 0.66 joins the mix";
}

TEST (OutputChain, firstGlidedSampleAfterFullPressure)
{
    OrganDriver d;
    d.prepare (44100, 512);
    d.controller (1, 127);
    d.block (512);

    d.pressure (127);
    d.block (1);   // just the first sample of the glide
    const VorlaneOrgan& o = *d.organ;
    EXPECT_EQ (floatBits (o.pressureSmoothed), 0x3ca3d70au) << "0 + (1 - 0) * 0.02, the float 0.02";
    EXPECT_NEAR (o.vibrato.modPhaseStep * 44100.0, 5.025, 1e-4) << "LFO at 5.025 Hz";
    EXPECT_EQ (o.vibrato.modPhaseStep, (float) ((0.02f * 0.25 + 1.0) * 5.0 / 44100.0));
    // The wheel at 127 adds its 0.66 in full on the first glide step, while pressure adds 0.02 /
    // 3, together about 0.6667.
    EXPECT_NEAR (o.vibrato.wetGain, 0.02 / 3.0 + 0.66, 1e-6);

    // Each step closes 0.02 of the gap, so after 512 steps about 0.98^512 = 0.00003 of it is left.
    d.block (511);
    EXPECT_GT (o.pressureSmoothed, 0.9f);
    EXPECT_NE (o.pressureSmoothed, o.pressureTarget) << "the glide keeps running";
}

TEST (OutputChain, pressureEqualToTheSmoothedValueStartsNoGlide)
{
    OrganDriver d;
    d.prepare (44100, 512);
    d.pressure (0);
    d.block (512);
    EXPECT_EQ (d.organ->pressureSmoothed, 0.0f);
    EXPECT_EQ (d.organ->vibrato.modPhaseStep, 0.0f);
    EXPECT_EQ (d.organ->vibrato.wetGain, 0.0f);
}
