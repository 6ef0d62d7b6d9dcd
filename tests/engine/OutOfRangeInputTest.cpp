// Input the wrapper never hands on but a direct caller can (offsets outside the block), block
// sizes that change between blocks, and low sample rates at which the fixed filter frequencies
// lie above half the rate.
#include "engine/OrganFixture.h"

#include <algorithm>

// Plays whole blocks through the organ under unusual conditions and judges the outcome: finite and
// audible output, two renders that match, and released voices that disappear in the end. Notes are
// queued in the driver and taken in by the next block() call, so an offset counts from the start
// of that block. Block lengths may change from call to call while the voices carry on.
TEST (OutOfRangeInput, lowSampleRatesStayFiniteAndAudible)
{
    struct Case { double rate; const char* why; };
    const Case cases[] = {
        {  8000.0, "every fixed frequency from 3.5 kHz up lies above half the rate" },
        { 11025.0, "the drive stage's 8 kHz low-pass lies above half the rate" },
        { 12000.0, "a real rate below 16 kHz" },
        { 16000.0, "the drive stage's low-pass exactly at half the rate" },
        { 22050.0, "half of the usual rate: every frequency below half the rate" },
    };
    for (const auto& c : cases)
    {
        onFreshThread ([&]
        {
            OrganDriver d;
            d.prepare (c.rate, 512);
            for (int note : { 36, 60, 84, 108 })
                d.noteOn (note, 127);
            float peak = 0.0f;
            // Three seconds rounded down to whole blocks, 46 at 8000 Hz. The notes go off halfway,
            // so held and releasing voices are both covered.
            const int blocks = static_cast<int> (3.0 * c.rate / 512.0);
            for (int b = 0; b < blocks; ++b)
            {
                if (b == blocks / 2)
                    for (int note : { 36, 60, 84, 108 })
                        d.noteOff (note);
                d.block (512);
                const auto left = d.channel (0);
                // Inside the lambda a failed ASSERT ends just this rate's run; the loop goes on
                // with the next rate.
                ASSERT_TRUE (allFinite (left.data(), 512)) << c.rate << " Hz, block " << b << ": " << c.why;
                for (float x : left)
                    peak = std::max (peak, std::abs (x));
            }
            EXPECT_GT (peak, 0.01f) << c.rate << " Hz: " << c.why;
            EXPECT_LT (peak, 4.0f) << c.rate << " Hz: " << c.why;
        });
    }
}

TEST (OutOfRangeInput, aNoteOnBeforeTheBlockStartsAtItsFirstSample)
{
    std::vector<float> early, atZero;
    // The exact comparison needs both renders to draw the same random numbers, hence a new thread
    // for each.
    onFreshThread ([&] { OrganDriver d; d.prepare (44100, 512); d.noteOn (60, 100, -300); d.block (512);
                         EXPECT_EQ (d.voice (0).startOffset, 0); early = d.channel (0); });
    onFreshThread ([&] { OrganDriver d; d.prepare (44100, 512); d.noteOn (60, 100, 0); d.block (512); atZero = d.channel (0); });
    EXPECT_EQ (early, atZero) << "a negative offset acts as offset 0, not before the work buffer";
}

TEST (OutOfRangeInput, aVoiceReleasedBeyondTheBlockStillGoesOnceSilent)
{
    // The release starts at age 512 plus the offset: 1112 for offset 600, after the block has
    // ended at 1024, and 1012 for offset 500, which leaves 12 samples of it in that block.
    struct Case { int noteOffOffset; int blockSize; int laterBlocks; const char* why; };
    const Case cases[] = {
        { 600, 512, 512, "a note-off past the end of its block" },
        { 500, 512, 256, "a note-off late in a long block, then only shorter blocks" },
    };
    for (const auto& c : cases)
    {
        OrganDriver d;
        d.prepare (44100, 512);
        d.noteOn (60, 100);
        d.block (512);
        d.noteOff (60, c.noteOffOffset);
        d.block (c.blockSize);
        ASSERT_EQ (d.numVoices(), 1) << c.why;
        ASSERT_TRUE (d.voice (0).mainEnvelope.isReleased) << c.why;

        for (int b = 0; b < 200 && d.numVoices() > 0; ++b)   // over a second of audio
            d.block (c.laterBlocks);
        EXPECT_EQ (d.numVoices(), 0) << c.why << ": the released voice is removed once it is silent";
    }
}
