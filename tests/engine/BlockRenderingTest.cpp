// Block rendering: the outputs (added or replaced, both channels alike, the work buffer back at
// 0), the removal of finished voices, all-notes-off for the whole block, and blocks longer than
// the work buffer.
#include "OrganFixture.h"

#include <algorithm>
#include <limits>

namespace
{
    void playChord (OrganDriver& d)
    {
        d.noteOn (60, 100, 0);
        d.noteOn (64, 90, 37);
        d.noteOn (67, 127, 200);
    }

    void expectWorkBufferSilent (const OrganDriver& d)
    {
        const SampleBuffer& w = *d.organ->workBuffer;
        EXPECT_EQ (w.findMinMax (0, 0, w.getNumSamples()), juce::Range<float> (0.0f, 0.0f))
            << "every work sample is set back to 0";
    }
}

TEST (BlockRendering, replaceAndAccumulateGiveTheSameMonoSignalOnBothChannels)
{
    std::vector<std::vector<float>> replaced[2], added[2];

    onFreshThread ([&]
    {
        OrganDriver d;
        d.prepare (44100, 512);
        playChord (d);
        for (int b = 0; b < 4; ++b)
        {
            d.block (512);
            replaced[0].push_back (d.channel (0));
            replaced[1].push_back (d.channel (1));
            expectWorkBufferSilent (d);
        }
    });

    onFreshThread ([&]
    {
        OrganDriver d;
        d.prepare (44100, 512);
        playChord (d);
        for (int b = 0; b < 4; ++b)
        {
            for (int i = 0; i < 512; ++i)
            {
                d.output.setSample (0, i, 0.25f);
                d.output.setSample (1, i, -0.5f);
            }
            d.organ->processAudioBlock (d.input, d.output, true, d.midi);
            added[0].push_back (d.channel (0));
            added[1].push_back (d.channel (1));
            expectWorkBufferSilent (d);
        }
    });

    ASSERT_EQ (replaced[0].size(), 4u);
    ASSERT_EQ (added[0].size(), 4u);
    for (size_t b = 0; b < 4; ++b)
    {
        const auto& mono = replaced[0][b];
        EXPECT_EQ (replaced[1][b], mono) << "block " << b << ": both channels carry the same signal";
        EXPECT_TRUE (allFinite (mono.data(), 512));
        EXPECT_NE (std::count (mono.begin(), mono.end(), 0.0f), 512) << "the chord sounds";
        for (size_t i = 0; i < 512; ++i)
        {
            ASSERT_EQ (added[0][b][i], 0.25f + mono[i]) << "added, block " << b << " sample " << i;
            ASSERT_EQ (added[1][b][i], -0.5f + mono[i]) << "added, block " << b << " sample " << i;
        }
    }
}

TEST (BlockRendering, aReleasedVoiceGoesAtTheEndOfTheFirstBlockAfterWhichItIsSilent)
{
    OrganDriver d;
    d.prepare (44100, 512);
    d.noteOn (60, 100);
    d.block (512);
    d.noteOff (60, 0);   // release at 512 from about 0.998, 4410 samples long; attack envelope's 882

    for (int b = 2; b <= 9; ++b)
    {
        d.block (512);
        ASSERT_EQ (d.numVoices(), 1) << "age " << 512 * b << ": main envelope still above 0.001";
    }
    d.block (512);   // age 5120: past the end of the main release
    EXPECT_EQ (d.numVoices(), 0);
}

TEST (BlockRendering, aHeldVoiceStaysHoweverQuietAndAdjacentFinishedVoicesGoTogether)
{
    OrganDriver d;
    d.prepare (44100, 512);
    d.noteOn (127, 100);   // one-second decay to 0: silent after about 1 s, but held
    d.noteOn (50, 100);
    d.noteOn (52, 100);
    d.noteOn (55, 100);
    d.block (512);
    d.noteOff (50, 3);
    d.noteOff (52, 9);

    int blocks = 1;
    while (d.numVoices() == 4 && blocks < 200)
    {
        d.block (512);
        ++blocks;
    }
    ASSERT_EQ (d.numVoices(), 2) << "both released voices are removed in the same block";
    EXPECT_EQ (d.voice (0).noteMessage.getNoteNumber(), 127) << "the order of the rest is kept";
    EXPECT_EQ (d.voice (1).noteMessage.getNoteNumber(), 55);

    for (int b = 0; b < 250; ++b)   // about three seconds in all
        d.block (512);
    ASSERT_EQ (d.numVoices(), 2);
    EXPECT_EQ (d.voice (0).mainEnvelope.getLevelAt (d.voice (0).age), 0.0f) << "note 127 has decayed away";
}

TEST (BlockRendering, aHeldVoiceSurvivesBlocksBetweenANewSmallerBlockSizeAndTheKeptBuffer)
{
    // A resume at the same rate with a smaller block size keeps the larger work buffer. Blocks
    // longer than the new announced size must still never take a quiet held note for finished.
    OrganDriver d;
    d.prepare (44100, 512);
    d.prepare (44100, 256);
    ASSERT_EQ (d.organ->workBuffer->getNumSamples(), 512) << "the larger buffer is kept";

    d.noteOn (127, 100);   // decays to silence in about one second, but stays held
    for (int b = 0; b < 260; ++b)   // three seconds of 512-sample blocks
        d.block (512);

    ASSERT_EQ (d.numVoices(), 1) << "the held note is still there";
    EXPECT_EQ (d.voice (0).mainEnvelope.getLevelAt (d.voice (0).age), 0.0f);
}

TEST (BlockRendering, allNotesOffAtAnyOffsetSilencesTheWholeBlock)
{
    // Same history, all-notes-off at offset 0 or 400 of the second block: the same output, since
    // no voice is rendered in that block either way.
    std::vector<float> outputs[2];
    const int offsets[] = { 0, 400 };
    for (int k = 0; k < 2; ++k)
    {
        onFreshThread ([&]
        {
            OrganDriver d;
            d.prepare (44100, 512);
            playChord (d);
            d.block (512);
            d.controller (123, 0, offsets[k]);
            d.block (512);
            EXPECT_EQ (d.numVoices(), 0);
            outputs[k] = d.channel (0);
        });
    }
    EXPECT_EQ (outputs[0], outputs[1]);
}

TEST (BlockRendering, aBlockLongerThanTheWorkBufferRunsInSlicesOfItsSize)
{
    // A host that announced 256 but sends 1024: the same as four 256-sample blocks with the events
    // moved into them, and every output sample written.
    struct Event { int offset; juce::MidiMessage message; };
    const Event events[] = {
        { 10, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
        { 300, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 80) },
        { 700, juce::MidiMessage::noteOff (1, 60) },
        { 900, juce::MidiMessage::pitchWheel (1, 12000) },
        { 1023, juce::MidiMessage::noteOn (1, 67, (juce::uint8) 120) },
    };

    std::vector<float> wholeOut, slicedOut;
    int wholeVoices = -1, slicedVoices = -2;

    onFreshThread ([&]
    {
        OrganDriver whole;
        whole.prepare (44100, 256);
        for (int b = 0; b < 6; ++b)
        {
            if (b == 0)
                for (const auto& e : events)
                    whole.midi.addEvent (e.message, e.offset);

            whole.output.setSize (2, 1024);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 1024; ++i)
                    whole.output.setSample (ch, i, std::numeric_limits<float>::quiet_NaN());
            whole.input.setSize (2, 1024);
            whole.organ->processAudioBlock (whole.input, whole.output, false, whole.midi);
            EXPECT_EQ (whole.midi.getNumEvents(), 0);
            const auto left = whole.channel (0);
            ASSERT_TRUE (allFinite (left.data(), 1024)) << "every sample replaced, block " << b;
            EXPECT_EQ (whole.channel (1), left);
            wholeOut.insert (wholeOut.end(), left.begin(), left.end());
        }
        wholeVoices = whole.numVoices();
        EXPECT_EQ (whole.organ->workBuffer->getNumSamples(), 256) << "the buffer is not grown on the audio thread";
    });

    onFreshThread ([&]
    {
        OrganDriver sliced;
        sliced.prepare (44100, 256);
        for (int b = 0; b < 6; ++b)
            for (int s = 0; s < 4; ++s)
            {
                if (b == 0)
                    for (const auto& e : events)
                        if (e.offset / 256 == s)
                            sliced.midi.addEvent (e.message, e.offset - 256 * s);
                sliced.block (256);
                const auto part = sliced.channel (0);
                slicedOut.insert (slicedOut.end(), part.begin(), part.end());
            }
        slicedVoices = sliced.numVoices();
    });

    EXPECT_EQ (wholeOut, slicedOut);
    EXPECT_EQ (wholeVoices, slicedVoices);
}

TEST (BlockRendering, aBlockWithNoVoicesRunsTheChainOverSilence)
{
    OrganDriver d;
    d.prepare (44100, 512);
    d.block (512);
    EXPECT_EQ (d.output.findMinMax (0, 0, 512), juce::Range<float> (0.0f, 0.0f)) << "a fresh chain is silent";
    expectWorkBufferSilent (d);
}

TEST (BlockRendering, aHeldVoiceOutlivesAResumeWithAnotherBlockSizeAndGoesAfterItsNoteOff)
{
    // A held voice keeps the release offset of the block size at its note-on; a resume with a
    // larger size must not make it pass for released once its envelopes are quiet.
    struct Case { int blockBefore, blockAfter; };
    for (const Case c : { Case { 256, 1024 }, Case { 512, 2048 }, Case { 1024, 256 } })
    {
        SCOPED_TRACE (testing::Message() << c.blockBefore << " then " << c.blockAfter);
        OrganDriver d;
        d.prepare (44100, c.blockBefore);
        d.noteOn (127, 100);   // decays to silence in about one second, but stays held
        d.block (c.blockBefore);

        d.organ->stopProcessing();
        d.prepare (44100, c.blockAfter);
        for (int samples = 0; samples < 3 * 44100; samples += c.blockAfter)
            d.block (c.blockAfter);
        ASSERT_EQ (d.numVoices(), 1) << "the held note is still there";
        EXPECT_EQ (d.voice (0).mainEnvelope.getLevelAt (d.voice (0).age), 0.0f);

        d.noteOff (127, 5);
        d.block (c.blockAfter);
        EXPECT_EQ (d.numVoices(), 0) << "released at a silent level, the voice goes in that block";
    }
}

TEST (BlockRendering, aNoteHeldPastTwoToThe31SamplesKeepsItsSustainLevelAndReleases)
{
    // Envelope time of a note held for 13.5 hours at 44.1 kHz, without rendering them.
    for (const std::int64_t age : { std::int64_t { 0x7fffffff } - 700, std::int64_t { 0xffffffff } - 300, std::int64_t { 1 } << 40 })
    {
        SCOPED_TRACE (age);
        OrganDriver d;
        d.prepare (44100, 512);
        d.noteOn (60, 100);
        d.block (512);
        d.voice (0).age = age;

        for (int b = 0; b < 8; ++b)
        {
            d.block (512);
            const auto out = d.channel (0);
            ASSERT_TRUE (allFinite (out.data(), 512));
            // The sustain level is 0; after the vibrato's 40 ms only the filters' tails remain.
            for (int i = 0; b >= 4 && i < 512; ++i)
                ASSERT_LT (std::abs (out[(size_t) i]), 0.001f) << "block " << b;
            EXPECT_EQ (d.voice (0).mainEnvelope.getLevelAt (d.voice (0).age), 0.0f);
        }
        EXPECT_EQ (d.voice (0).age, age + 8 * 512);

        d.noteOff (60, 100);
        d.intake();
        ASSERT_EQ (d.numVoices(), 1);
        EXPECT_EQ (d.voice (0).mainEnvelope.releaseStart, age + 8 * 512 + 100);
        d.block (512);
        EXPECT_EQ (d.numVoices(), 0) << "released from silence, it goes at once";

        d.noteOn (64, 100);   // the instrument still plays
        d.block (512);
        d.block (512);
        const auto out = d.channel (0);
        EXPECT_TRUE (allFinite (out.data(), 512));
        EXPECT_GT (*std::max_element (out.begin(), out.end()), 0.05f);
    }
}

TEST (BlockRendering, aNonFiniteVoiceBlockDoesNotSilenceTheOutputChainForGood)
{
    for (const double poison : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (poison);
        OrganDriver d;
        d.prepare (44100, 512);
        d.noteOn (60, 100);
        d.block (512);
        d.voice (0).toneLowPass.y1 = poison;   // the voice's output is no longer finite
        d.block (512);
        EXPECT_TRUE (allFinite (d.channel (0).data(), 512)) << "no infinity or NaN leaves the chain";

        d.controller (123, 0);   // all notes off deletes the broken voice
        d.noteOn (64, 100);
        for (int b = 0; b < 3; ++b)
            d.block (512);
        const auto out = d.channel (0);
        ASSERT_TRUE (allFinite (out.data(), 512));
        EXPECT_GT (*std::max_element (out.begin(), out.end()), 0.05f) << "the next note sounds";
        for (const auto* f : { static_cast<const DSPModule_BiQuadFilterBase*> (&d.organ->outputOverdrive.inputFilter),
                               static_cast<const DSPModule_BiQuadFilterBase*> (&d.organ->outputOverdrive.toneFilter),
                               static_cast<const DSPModule_BiQuadFilterBase*> (&d.organ->outputHighPass) })
            EXPECT_TRUE (std::isfinite (f->y0) && std::isfinite (f->y1) && std::isfinite (f->y2));
    }
}
